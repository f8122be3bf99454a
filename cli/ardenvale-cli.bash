# bash completion for ardenvale-cli

_ardenvale_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="convert info formats"
  local convert_opts="--output --recursive --format --color --colour --quality
    --compression --rotate --scale --size --fit --fill --long-edge --no-enlarge
    --lossless --brightness --contrast --watermark --wm-pos --wm-margin --wm-opacity
    --wm-scale --dpi --keep-exif --strip --merge --paper --margin
    --ico-transparent --set --template --overwrite --skip-existing --numbered --page
    --all-pages --jobs --quiet --verbose --dry-run --strict --limit-pixels
    --limit-memory --files-from --null --shard --help --version"
  local info_opts="--json --format --limit-pixels --limit-memory --help --version"

  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi

  local command=${words[1]}
  case $command in
    convert)
      case $prev in
        --format)
          COMPREPLY=($(compgen -W "original bmp jpeg jpg png gif tiff tif pcx tga psd jp2 j2k dcx wbmp pdf ps ico webp avif" -- "$cur"))
          return ;;
        --color|--colour)
          COMPREPLY=($(compgen -W "bw gray 16 32 64 128 256 true" -- "$cur"))
          return ;;
        --rotate)
          COMPREPLY=($(compgen -W "90 -90 180 flipv fliph" -- "$cur"))
          return ;;
        --fit)
          COMPREPLY=($(compgen -W "fit fill crop stretch" -- "$cur"))
          return ;;
        --compression)
          COMPREPLY=($(compgen -W "none lzw zip deflate packbits jpeg rle ccitt1d g3fax1d g3fax2d g4fax 0 1 2 3 4 5 6 7 8 9" -- "$cur"))
          return ;;
        --paper)
          COMPREPLY=($(compgen -W "A0 A1 A2 A3 A4 A5 A6 B5" -- "$cur"))
          return ;;
        -o|--output|--watermark|--files-from|--template)
          COMPREPLY=($(compgen -f -- "$cur"))
          return ;;
        --quality|--scale|--size|--long-edge|--fill|--brightness|--contrast|--wm-pos|--wm-margin|--wm-opacity|--wm-scale|--dpi|--margin|--set|--page|-j|--jobs|--limit-pixels|--limit-memory|--shard)
          return ;;
      esac
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$convert_opts" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
    info)
      case $prev in
        --format|--limit-pixels|--limit-memory) return ;;
      esac
      if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$info_opts" -- "$cur"))
      else
        COMPREPLY=($(compgen -f -- "$cur"))
      fi
      ;;
  esac
}

complete -o filenames -F _ardenvale_cli ardenvale-cli
