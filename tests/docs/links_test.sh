#!/usr/bin/env bash
# Every relative link in the repository's Markdown files must reach a tracked file or folder
# inside the repository, so the links work in a fresh clone.
set -uo pipefail
root=${1:?usage: links_test.sh REPOSITORY_ROOT}
cd "$root" || exit 1
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIP: $root is not a git checkout"
  exit 77
fi
tracked=$(git ls-files)
failed=0
checked=0
while IFS= read -r doc; do
  dir=$(dirname "$doc")
  # Inline links [text](target); the target ends at ")" or a blank (a title may follow).
  while IFS= read -r target; do
    target=${target%%#*}
    case "$target" in
      ''|http://*|https://*|mailto:*) continue ;;
    esac
    checked=$((checked + 1))
    path=$(realpath -m --relative-to="$root" "$dir/$target")
    if [[ "$path" == ..* ]]; then
      echo "FAILED: $doc links outside the repository: $target"
      failed=1
    elif ! grep -qxF "$path" <<<"$tracked" && ! grep -q "^$path/" <<<"$tracked"; then
      echo "FAILED: $doc links to $target, which is not tracked"
      failed=1
    fi
  done < <(grep -o '\]([^) ]*' "$doc" | sed 's/^](//')
done < <(git ls-files '*.md')
echo "$checked links checked"
exit $failed
