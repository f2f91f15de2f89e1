# What a user might write instead of ovrmap: the same vector from the same
# analysis, with none of its tables. A speed reference only: no line-end
# repair, no lookup by the beginning of a name, no rounding.
#   awk -v NAMES=names.txt -f peer.awk analyze.txt > peer.vec
# NAMES holds the 222 base-map names, one a line, in vertex order; when a
# name comes on several lines, the last one counts.
BEGIN {
  FS = "\t"
  while ((getline name < NAMES) > 0) vertex[name] = ++vertices
}
index($0, "Record Count") || index($0, "(") { next }
NF > 1 {
  name = toupper($1)
  sub(/ +$/, "", name)
  if (name in vertex) count[vertex[name]] = int($2 + 0)
}
END {
  printf "\n*Vertices %d", vertices
  for (v = 1; v <= vertices; v++) printf "\n%d", count[v] + 0
}
