# Bash completion of kvconv and kvdump. The options are read from each
# program's own --help, so that they are always the program's.

_kvconv() {
  local cur prev words cword
  _init_completion || return
  case $prev in
    --report)
      _filedir html
      return
      ;;
    --codepage)
      COMPREPLY=($(compgen -W '1250 1251 1252 1253 1254 1255 1256 1257 1258 874
        windows-1250 windows-1251 windows-1252 windows-1253 windows-1254 windows-1255
        windows-1256 windows-1257 windows-1258 cp874 iso-8859-1 iso-8859-2 iso-8859-3
        iso-8859-4 iso-8859-5 iso-8859-6 iso-8859-7 iso-8859-8 iso-8859-9 iso-8859-10
        iso-8859-11 iso-8859-13 iso-8859-14 iso-8859-15 iso-8859-16 latin1 koi8-r koi8-u' -- "$cur"))
      return
      ;;
    --cpu-limit | --memory-limit)
      return
      ;;
    -j | --jobs)
      COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 1)")" -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
    return
  fi
  # Maps, ".kv" in any letter case as kvconv takes them, and the folders
  # that hold them.
  _filedir '[kK][vV]'
}
complete -F _kvconv kvconv

_kvdump() {
  local cur prev words cword
  _init_completion || return
  if [[ $prev == --codepage ]]; then
    COMPREPLY=($(compgen -W '1250 1251 1252 1253 1254 1255 1256 1257 1258 latin1 koi8-r' -- "$cur"))
    return
  fi
  # The command is the first word that is not an option or its value.
  local i command=
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --codepage) ((i++)) ;;
      -*) ;;
      *)
        command=${words[i]}
        break
        ;;
    esac
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '--codepage --help --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W 'rvf rvf-html html-rvf kv kvn export layout paint-demo' -- "$cur"))
    fi
    return
  fi
  case $command in
    kv | export) _filedir '[kK][vV]' ;;
    kvn) _filedir kvn ;;
    *) _filedir ;;
  esac
}
complete -F _kvdump kvdump
