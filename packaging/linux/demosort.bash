# bash completion for demosort: its options, then a directory.
_demosort()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local i
    # Options come before the one directory; nothing comes after it.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --help | --version) return ;;
        -*) ;;
        *) return ;;
        esac
    done
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "-D -d -n -q -t -v --dry-run --summary --help --version" -- "$cur")
        return
    fi
    # A save directory's demos are the saved ones: demosort refuses it.
    local dir restore
    restore=$(shopt -p nocasematch)
    shopt -s nocasematch
    COMPREPLY=()
    while IFS= read -r dir; do
        [[ ${dir%/} == save || ${dir%/} == */save ]] || COMPREPLY+=("$dir")
    done < <(compgen -d -- "$cur")
    eval "$restore"
}
complete -o filenames -F _demosort demosort
