# SPDX-License-Identifier: MIT
# The README's checked blocks, for the scripts that run them word for word
# (check-install.sh, check-packages.sh). Sourced; the caller defines fail().

# readme_block NAME: the fenced block after "<!-- check-install: NAME -->".
readme_block() {
	awk -v want="<!-- check-install: $1 -->" '
		$0 == want { armed = 1; next }
		armed && /^```/ { if (inside) exit; inside = 1; next }
		inside { print }' README.md
}

# write_my_app DIR: the README's program, my-app.c and its CMakeLists.txt,
# into DIR.
write_my_app() {
	local file
	mkdir -p "$1"
	for file in my-app.c CMakeLists.txt; do
		readme_block "$file" >"$1/$file"
		[ -s "$1/$file" ] || fail "the README has no $file"
	done
}
