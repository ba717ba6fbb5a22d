# SPDX-License-Identifier: MIT
# A manual page (man(7)) from a program's --help text, so that the page has
# no second source to drift from, followed by what only the page has (the
# sections Examples: and See also:). Run with -v name=PROGRAM -v version=TEXT
# and -v phrase=PHRASE, the lower-case phrase of the NAME section.
#
# The help text's shape: "Usage: PROGRAM ..." lines (more usage lines
# indented under the first), a description up to the first section line,
# then sections: a line "Title:" or "Title: text" at the left margin. In a
# section, a line indented by 2 to 6 columns starts an entry (an option, a
# status, a variable, a key), its description on the same line after two
# spaces or on the lines indented further below it; other text makes
# paragraphs.

function escape(text) {
	gsub(/\\/, "\\e", text)
	if (text ~ /^[.']/)
		text = "\\&" text
	return text
}

function dashes(text) {
	text = escape(text)
	gsub(/-/, "\\-", text)
	return text
}

function indent_of(line) {
	match(line, /^ */)
	return RLENGTH
}

function flush_paragraph(   refs, n, i, open) {
	if (paragraph == "")
		return
	if (heading == "See also") {
		# Each "page(section)" in bold, its section in roman.
		n = split(paragraph, refs, /, */)
		for (i = 1; i <= n; ++i) {
			open = index(refs[i], "(")
			print ".BR " dashes(substr(refs[i], 1, open - 1)) " " substr(refs[i], open) (i < n ? "," : "")
		}
	} else {
		print ".PP"
		print escape(paragraph)
	}
	paragraph = ""
}

# The tag in bold through a font escape rather than .B, whose arguments
# would lose the quotes of a command line.
function start_entry(tag, text) {
	flush_paragraph()
	print ".TP"
	print "\\fB" dashes(tag) "\\fR"
	if (text != "")
		print escape(text)
}

BEGIN {
	state = "usage"
	paragraph = ""
	description = ""
	item_indent = -1
}

state == "usage" && /^Usage: / {
	usage[++usages] = substr($0, 8)
	next
}
state == "usage" && /^       [^ ]/ && usages > 0 {
	usage[++usages] = substr($0, 8)
	next
}
state == "usage" {
	state = "description"
	title = name
	print ".TH " toupper(name) " 1 \"\" \"" version "\" \"User Commands\""
}

# A section line: a short title at the left margin, then a colon.
/^[A-Z][A-Za-z -]*:( |$)/ && index($0, ":") <= 24 {
	if (state == "description")
		finish_head()
	flush_paragraph()
	heading = substr($0, 1, index($0, ":") - 1)
	rest = substr($0, index($0, ":") + 1)
	sub(/^ +/, "", rest)
	print ".SH \"" toupper(heading) "\""
	state = "section"
	item_indent = -1
	if (rest != "")
		paragraph = rest
	next
}

state == "description" {
	if ($0 == "") {
		held[++helds] = ""
		next
	}
	if (description_done == 0) {
		description = description (description == "" ? "" : " ") $0
		if ($0 ~ /[.:]$/)
			description_done = 1
	}
	held[++helds] = $0
	next
}

state == "section" && $0 == "" {
	flush_paragraph()
	item_indent = -1
	next
}

state == "section" {
	indent = indent_of($0)
	text = substr($0, indent + 1)
	if (indent == 0) {
		item_indent = -1
		paragraph = paragraph (paragraph == "" ? "" : " ") text
		next
	}
	option = text ~ /^--?[A-Za-z]/
	if (item_indent == -2)
		# The first line below an entry without a description on its own
		# line: indented further (or, for an option, as far) it describes it.
		entry = indent < tag_indent || (indent == tag_indent && option)
	else
		entry = indent <= 6 && (item_indent < 0 || indent < item_indent || option)
	if (!entry) {
		if (item_indent == -2)
			item_indent = indent
		if (text ~ /^default: /)
			print ".br"
		print escape(text)
		next
	}
	# An entry, its description after two spaces or on the lines below.
	if (match(text, /  +/)) {
		tag = substr(text, 1, RSTART - 1)
		rest = substr(text, RSTART + RLENGTH)
		item_indent = indent + RSTART - 1 + RLENGTH
	} else {
		tag = text
		rest = ""
		item_indent = -2
	}
	tag_indent = indent
	start_entry(tag, rest)
	next
}

# Prints NAME, SYNOPSIS and the description held until the first section.
function finish_head(   i, summary, cut) {
	summary = description
	cut = match(summary, /[.:;(]/)
	if (cut)
		summary = substr(summary, 1, RSTART - 1)
	sub(/ +$/, "", summary)
	if (phrase != "")
		summary = phrase
	print ".SH NAME"
	print name " \\- " escape(summary)
	print ".SH SYNOPSIS"
	for (i = 1; i <= usages; ++i) {
		if (i > 1)
			print ".br"
		split(usage[i], words, " ")
		print ".B " dashes(words[1])
		rest = substr(usage[i], length(words[1]) + 2)
		if (rest != "")
			print dashes(rest)
	}
	print ".SH DESCRIPTION"
	for (i = 1; i <= helds; ++i) {
		if (held[i] == "")
			flush_paragraph()
		else
			paragraph = paragraph (paragraph == "" ? "" : " ") held[i]
	}
	helds = 0
	state = "section"
}

END {
	if (state == "description")
		finish_head()
	flush_paragraph()
}
