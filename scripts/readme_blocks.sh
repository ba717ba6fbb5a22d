# SPDX-License-Identifier: MIT
# The checked blocks of the README and the guide (docs/*.md), for the scripts
# that run them word for word (check-install.sh, check-packages.sh, the
# fresh-root check). Sourced from the top of the source tree; the caller
# defines fail().

# readme_block NAME: the fenced block after "<!-- check-install: NAME -->",
# in whichever of README.md and docs/*.md holds it (the names are unique).
readme_block() {
	awk -v want="<!-- check-install: $1 -->" '
		$0 == want { armed = 1; next }
		armed && /^```/ { if (inside) exit; inside = 1; next }
		inside { print }' README.md docs/*.md
}

# write_my_app DIR: the guide's program, my-app.c and its CMakeLists.txt,
# into DIR.
write_my_app() {
	local file
	mkdir -p "$1"
	for file in my-app.c CMakeLists.txt; do
		readme_block "$file" >"$1/$file"
		[ -s "$1/$file" ] || fail "neither the README nor the guide has $file"
	done
}
