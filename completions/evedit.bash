# bash completion for evedit: its options (it takes no other argument).
complete -W '-h --help -V --version' evedit
