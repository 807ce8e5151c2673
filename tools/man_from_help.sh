#!/bin/sh
# Makes a program's manual page from its own --help and --version, so that the page always
# says what the program says. A program with subcommands gets a section per subcommand, from
# `PROGRAM SUBCOMMAND --help`.
#
#   tools/man_from_help.sh PROGRAM NAME OUTPUT.1 [SEE-ALSO-NAME]...
#
# The help text is read in the command-line parser's layout: a description, "Usage: ...",
# blocks headed "Positionals:", "Options:" or "Subcommands:" whose items are a term, two or more
# blanks and a description (which may go on on the next, deeper-indented line), then free text
# in which indented lines are shown as typed (examples) and "Word:" lines become headings.
# The FILES section tells where the installed programs find Glyphon.ini.
set -eu

program=$1
name=$2
output=$3
shift 3

version=$("$program" --version | sed -n '1s/^[^ ]* //p')
title=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')

# Help text to roff on stdout. $1: the heading level of the blocks, "SH" or "SS".
to_roff() {
    awk -v level="$1" '
    function esc(s) {
        gsub(/\\/, "\\e", s)
        gsub(/-/, "\\-", s)
        if (s ~ /^[.\047]/) s = "\\&" s
        return s
    }
    function end_example() { if (example) { print ".fi"; print ".RE"; example = 0 } }
    BEGIN { state = "description" }
    state == "description" && /^Usage: / {
        sub(/^Usage: /, "")
        if (level == "SH") print ".SH SYNOPSIS"; else print ".PP"
        print "\\fB" esc($0) "\\fR"
        if (level == "SH") print ".SH DESCRIPTION"
        if (description != "") { print ".PP"; printf "%s", description }
        state = "text"; next
    }
    state == "description" { if ($0 != "") description = description esc($0) "\n"; next }
    /^(Positionals|Options|Subcommands):$/ {
        end_example(); para = 0; sub(/:$/, ""); heading = toupper($0)
        if (level == "SH" && heading == "SUBCOMMANDS") heading = "COMMANDS"
        print "." level " " (level == "SS" ? $0 : heading); state = "list"; next
    }
    state == "list" && /^  [^ ]/ {
        line = substr($0, 3); term = line; desc = ""
        if (match(line, /  +/)) { term = substr(line, 1, RSTART - 1); desc = substr(line, RSTART + RLENGTH) }
        print ".TP"; print "\\fB" esc(term) "\\fR"; if (desc != "") print esc(desc); next
    }
    state == "list" && /^      +[^ ]/ { sub(/^ +/, ""); print esc($0); next }
    $0 == "" { end_example(); para = 0; if (state == "list") state = "text"; next }
    /^[A-Z][A-Za-z ]*:$/ { end_example(); para = 1; print ".PP"; print "\\fB" esc($0) "\\fR"; next }
    /^  / {
        if (!example) { print ".RS"; print ".nf"; example = 1 }
        sub(/^  /, ""); print esc($0); next
    }
    {
        if (example) { end_example(); para = 0 }
        if (!para) { print ".PP"; para = 1 }
        print esc($0)
    }
    END { end_example() }
    '
}

help=$("$program" --help)
summary=$(printf '%s\n' "$help" | sed -n '1p' | sed 's/^[^:]*: //')
{
    echo ".TH $title 1 \"\" \"Glyphon $version\" \"User Commands\""
    echo ".SH NAME"
    printf '%s \\- %s\n' "$name" "$summary" | sed 's/-\([a-z]\)/\\-\1/g'
    printf '%s\n' "$help" | to_roff SH
    subcommands=$(printf '%s\n' "$help" |
        awk '/^Subcommands:$/ {on = 1; next} on && /^  [^ ]/ {print $1} on && /^$/ {on = 0}')
    if [ -n "$subcommands" ]; then
        echo ".SH \"COMMAND DETAILS\""
        for sub in $subcommands; do
            echo ".SS $name $sub" | sed 's/-/\\-/g'
            "$program" "$sub" --help | to_roff SS
        done
    fi
    echo ".SH FILES"
    echo ".TP"
    echo ".I /etc/glyphon/Glyphon.ini"
    echo "The settings: printer models, block sizes, time\\-outs and frame codes. The programs read"
    echo "Glyphon.ini beside their executable, in /usr/lib/glyphon, which links to this file."
    echo ".TP"
    echo ".I ~/ZEFTTFONT"
    echo "The working folder for download files."
    echo ".SH VERSION"
    echo "$name $version" | sed 's/-/\\-/g'
    if [ $# -gt 0 ]; then
        echo ".SH \"SEE ALSO\""
        see=""
        for other in "$@"; do
            see="$see${see:+,
}.BR $other (1)"
        done
        printf '%s\n' "$see" | sed 's/-/\\-/g'
    fi
} >"$output.tmp"
mv "$output.tmp" "$output"
