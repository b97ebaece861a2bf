#!/usr/bin/env bash
# by_name_check.sh <src>: outside lib/files, no code opens, makes, links, renames, removes,
# changes the mode or owner of, or looks at a file by its name: such a step follows links and
# acts with the process's rights, beside the walk that takes each step with the rights of whoever
# controls the names (lib::files: KeptFile, UserFile, OpenToAppend, MakeFolders, OpenToRead,
# StatOf, ReadBoundedFile). The exceptions below say why each may.
set -uo pipefail
src=$1
calls='::(open|creat|fopen|mkdir|mkfifo|mknod|rename|renameat|link|symlink|unlink|rmdir|remove|chmod|lchown|chown|truncate|stat|lstat|access|statx|utimes?|mkstemp|mkostemp|mkdtemp)\('
streams='\bstd::(fopen\(|(o|i)?fstream\b)'
fs='\b(std::filesystem|fs)::(create_director(y|ies)|remove(_all)?|rename|copy(_file|_symlink)?|permissions|create(_directory)?_symlink|create_hard_link|resize_file|last_write_time|(symlink_)?status|exists|is_directory|is_regular_file|file_size|(recursive_)?directory_iterator|(weakly_)?canonical|read_symlink)\b'
# "<path below src> <text of the call>", grouped by why.
allowed=(
  # A file the command line names to send or unpack (an upload's source, an archive to restore,
  # the files an archive is made of): read by name as `cat` reads it, the kernel following its
  # links by its own rules, with the rights of whoever runs the command and named it.
  "plugin/commands/orchestration/upload.cpp ::open("
  "plugin/commands/backup/restore.cpp ::open("
  "plugin/commands/tovrinv2/script.cpp ::stat("
  "plugin/commands/assetfilesv2/assetfilesv2.cpp ::stat("
  "plugin/commands/spacev2/transfer.cpp ::lstat("
  "plugin/commands/spacev2/transfer.cpp ::stat("
  "plugin/commands/veljob/assets/libraries.cpp std::filesystem::file_size"
  "objstore/sorvane/session/session.cpp ::open("
  "internal/quarnel/quarnel.cpp ::open("
  "utils/zipstream.cpp ::open("
  "core/io.cpp ::open("
  "lib/mime/mime.cpp ::open("
  # The program's own standard stream, reopened through /proc to write without waiting.
  "lib/io/stdio.cpp ::open("
  # The process's own temporary file, made exclusive (O_EXCL) in the temporary folder and
  # unlinked at once: no name of another user's is followed or replaced.
  "utils/unzip.cpp ::mkostemp("
  "utils/unzip.cpp ::unlink("
  "utils/archive.cpp ::mkstemp("
  "utils/archive.cpp ::unlink("
  # A generator run by the build over the source tree, no part of the program.
  "i18n/catalogue_gen.cpp std::ifstream"
  "i18n/catalogue_gen.cpp std::ofstream"
)
found=$(grep -rnE "$calls|$streams|$fs" "$src" --include='*.cpp' --include='*.h' | grep -v "^$src/lib/files/")
left=""
while IFS= read -r line; do
  [ -z "$line" ] && continue
  file=${line%%:*}
  file=${file#"$src/"}
  text=${line#*:*:}
  ok=""
  for entry in "${allowed[@]}"; do
    if [ "$file" = "${entry%% *}" ] && [[ "$text" == *"${entry#* }"* ]]; then ok=1; break; fi
  done
  [ -z "$ok" ] && left+="$line"$'\n'
done <<< "$found"
if [ -n "$left" ]; then
  echo "files named outside lib/files (reach them through lib::files, or list the exception and why):"
  printf '%s' "$left"
  exit 1
fi
echo "no file is reached by name outside lib/files"
