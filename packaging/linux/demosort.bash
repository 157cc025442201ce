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
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -o filenames -F _demosort demosort
