# bash completion for evremind: its options (it takes no other argument).
complete -W '-h --help -V --version' evremind
