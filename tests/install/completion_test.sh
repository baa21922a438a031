#!/usr/bin/env bash
# The shell completions as a source install puts them (into a scratch DESTDIR): bash-completion
# finds each program's file by the program's name, as an interactive shell does, and it
# completes commands, formats, option names and values and files; zsh's compinit takes the
# one function for all three programs, and an interactive zsh completes with it.
#   completion_test.sh CMAKE BUILD_DIR
# Ends with 77 (skipped) where bash-completion is not installed.
set -euo pipefail
cmake=$1 build=$2
loader=/usr/share/bash-completion/bash_completion
if [ ! -f "$loader" ]; then
  echo "bash-completion is not installed (apt-get install bash-completion): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The default component: everything but what a component of its own installs, and its list
# goes to install_manifest_Unspecified.txt, not over the build's install_manifest.txt.
DESTDIR=$work/root "$cmake" --install "$build" --component Unspecified >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
share=$work/root$prefix/share
mkdir "$work/cwd"
touch "$work/cwd/events.dat" "$work/cwd/phone.ics"

# The words that bash completes for LINE, where the cursor is at its end, one a line, sorted.
complete_line() {
  (cd "$work/cwd" && BASH_COMPLETION_USER_DIR=$work/none XDG_DATA_DIRS=$share bash -c '
    source "$1"
    line=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_LINE=$line COMP_POINT=${#line} COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]}
    __load_completion "$program" || { echo "no completion for $program"; exit 1; }
    rule=$(complete -p "$program")
    if [[ $rule =~ -F\ ([^ ]+) ]]; then
      prev=""
      ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
      "${BASH_REMATCH[1]}" "$program" "$cur" "$prev"
    else
      rule=${rule#complete }
      eval "COMPREPLY=(\$(compgen ${rule% "$program"} -- \"\$cur\"))"
    fi
    printf "%s\n" "${COMPREPLY[@]}" | sort
  ' _ "$loader" "$1")
}

status=0
expect() {
  local line=$1 want got
  want=$(printf '%s\n' "${@:2}" | sort)
  got=$(complete_line "$line")
  if [ "$got" != "$want" ]; then
    echo "'$line': completed as [${got//$'\n'/ }], not [${want//$'\n'/ }]"
    status=1
  fi
}
expect "evconvert " export import sync help
expect "evconvert ex" export
expect "evconvert -" -h --help -V --version
expect "evconvert export " ics calendar remind csv
expect "evconvert export ics " events.dat phone.ics
expect "evconvert import --year 2027 " ics csv vcard calendar remind
expect "evconvert import --year 2027 ics p" phone.ics
expect "evconvert import --" --year --every-dated --text --anniversary-text --help
expect "evconvert sync --d" --dry-run
expect "evconvert sync --a" --allow-deletes --anniversary-text
expect "evconvert sync --prefer " local server
expect "evconvert sync --timeout "
expect "evconvert help s" sync
expect "evedit --" --help --version
expect "evremind -" -h --help -V --version

# zsh: compinit, with the installed folder on fpath, gives all three programs the function,
# and an interactive zsh (on a pseudo-terminal of zsh/zpty) completes a line with one Tab as
# the one word that fits; Ctrl-T then shows the line as it stands, between << and >> (the
# "<<" made by the widget, so that the echo of its definition does not hold it).
zsh_completes() {
  local line=$1 want=$2
  if ! (cd "$work/cwd" && zsh -f -c '
    zmodload zsh/zpty || exit 1
    zpty z zsh -f -i
    zpty -w z "PS1=\"> \"; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D
      show() { zle -M \"\${(l:2::<:)}\$BUFFER>>\" }; zle -N show; bindkey \"^T\" show"
    zpty -w -n z "$2"$'"'"'\t\x14'"'"'
    out=
    for i in {1..100}; do
      zpty -r -t z chunk && out+=$chunk
      [[ $out == *"<<"*">>"* ]] && break
      sleep 0.1
    done
    zpty -d z
    [[ $out == *"<<$3 >>"* ]]' _ "$zsh_dir" "$line" "$want"); then
    echo "zsh: '$line' did not complete to '$want'"
    status=1
  fi
}
if command -v zsh >/dev/null; then
  zsh_dir=$(dirname "$(find "$share/zsh" -name _evconvert)")
  got=$(zsh -fc 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -D
                 print -r -- $_comps[evconvert] $_comps[evedit] $_comps[evremind]' \
    _ "$zsh_dir")
  if [ "$got" != "_evconvert _evconvert _evconvert" ]; then
    echo "zsh's compinit gives evconvert, evedit, evremind: '$got'"
    status=1
  fi
  zsh_completes "evconvert exp" "evconvert export"
  zsh_completes "evconvert export i" "evconvert export ics"
  zsh_completes "evconvert import --every-d" "evconvert import --every-dated"
  zsh_completes "evconvert sync --prefer s" "evconvert sync --prefer server"
  # After a first sync the URL may be left out: the first word is then the events file.
  zsh_completes "evconvert sync ev" "evconvert sync events.dat"
  zsh_completes "evremind --ver" "evremind --version"
fi
[ $status -ne 0 ] || echo "completions: bash and zsh complete every word asked"
exit $status
