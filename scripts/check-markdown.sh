#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Parses the README and the guide (docs/*.md) as CommonMark with cmark and
# fails on what renders otherwise than written:
#  - a fenced code block that swallows a fence: a line starting with ``` or
#    ~~~ inside a block (a closing fence with text after it is no closing
#    fence, so the block runs on into the text below it);
#  - a fenced code block that is never closed (it runs to the end of the file);
#  - a link to a file of the tree that is not there.
# With FILES given, checks those instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v cmark >/dev/null || { echo "check-markdown: cmark is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }

files=("$@")
[ ${#files[@]} -gt 0 ] || files=(README.md docs/*.md)
status=0
for file in "${files[@]}"; do
	# cmark's XML puts each block on a line of its own, a code block's text
	# between its tags as written; sourcepos gives the lines it spans.
	problems=$(cmark --sourcepos -t xml "$file" | awk -v file="$file" -v dir="$(dirname "$file")" '
		function source_line(n,   line, i) {
			if (!(n in lines)) {
				i = 0
				while ((getline line < file) > 0)
					lines[++i] = line
				close(file)
			}
			return lines[n]
		}
		function check_link(target, at) {
			sub(/#.*/, "", target)
			if (target == "" || target ~ /^[a-z]+:/)
				return
			if (system("test -e \"" dir "/" target "\"") != 0)
				printf "%s:%s: a link to %s, which is not there\n", file, at, target
		}
		/<code_block / {
			match($0, /sourcepos="[0-9]+:[0-9]+-[0-9]+/)
			split(substr($0, RSTART + 11, RLENGTH - 11), pos, /[:-]/)
			start = pos[1]; end = pos[3]
			fenced = source_line(start) ~ /^ *(```|~~~)/
			if (fenced && source_line(end) !~ /^ *(```+|~~~+) *$/)
				printf "%s:%d: a code block that is never closed\n", file, start
			inside = fenced
			n = 0
			sub(/^.*xml:space="preserve">/, "")
		}
		inside {
			if ($0 ~ /^ *(```|~~~)/)
				printf "%s:%d: a fence inside the code block that starts here: %s\n", file, start, $0
			if ($0 ~ /<\/code_block>/)
				inside = 0
		}
		/<link / {
			match($0, /destination="[^"]*"/)
			target = substr($0, RSTART + 13, RLENGTH - 14)
			match($0, /sourcepos="[0-9]+/)
			check_link(target, substr($0, RSTART + 11, RLENGTH - 11))
		}')
	if [ -n "$problems" ]; then
		echo "$problems"
		status=1
	fi
done
[ $status -eq 0 ] && echo "check-markdown: ${#files[@]} files parse as written"
exit $status
