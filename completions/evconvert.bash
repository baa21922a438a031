# bash completion for evconvert: its commands, their formats and options, the values of the
# options that have a few, and files where a command takes one. Installed as "evconvert" where
# bash-completion looks for it.

_evconvert() {
  local cur prev words cword
  _init_completion || return

  case $prev in
    --prefer)
      COMPREPLY=($(compgen -W 'local server' -- "$cur"))
      return
      ;;
    --ca-file)
      _filedir
      return
      ;;
    --password-command)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    --year | --text | --anniversary-text | --timeout)
      return
      ;;
  esac

  # The command, and how many of its arguments come before the word being completed.
  local command= arguments=0 i options_end=
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --) [[ $options_end ]] && ((arguments++)) || options_end=1 ;;
      --year | --text | --anniversary-text | --prefer | --ca-file | --password-command | \
        --timeout) [[ $options_end ]] && ((arguments++)) || ((i++)) ;;
      -?*) [[ $options_end ]] && ((arguments++)) ;;
      *) if [[ -z $command ]]; then command=${words[i]}; else ((arguments++)); fi ;;
    esac
  done

  if [[ $cur == -* && -z $options_end ]]; then
    local options
    case $command in
      export) options='-h --help' ;;
      import) options='--year --every-dated --text --anniversary-text -h --help' ;;
      sync) options='--list --dry-run --prefer --allow-deletes --ca-file --password-command
                     --timeout --text --anniversary-text -h --help' ;;
      *) options='-h --help -V --version' ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  case $command in
    '') COMPREPLY=($(compgen -W 'export import sync help' -- "$cur")) ;;
    help) ((arguments == 0)) && COMPREPLY=($(compgen -W 'export import sync' -- "$cur")) ;;
    export)
      # FORMAT, then FILE.
      if ((arguments == 0)); then
        COMPREPLY=($(compgen -W 'ics calendar remind csv' -- "$cur"))
      elif ((arguments == 1)); then
        _filedir
      fi
      ;;
    import)
      # FORMAT, then SOURCE and FILE.
      if ((arguments == 0)); then
        COMPREPLY=($(compgen -W 'ics csv vcard calendar remind' -- "$cur"))
      elif ((arguments <= 2)); then
        _filedir
      fi
      ;;
    sync)
      # A URL is not guessed; FILE is a file.
      [[ $cur == *://* || $cur == http* ]] || _filedir
      ;;
  esac
} &&
  complete -F _evconvert evconvert
