# The peer of veljob_dependency_tree: the same tree's lines from the same graph, by python3
# with an explicit stack and one prefix for the whole walk, written to standard output.
#   python3 bench/veljob/dependency_tree.py chain|tree N
import sys
shape, n = sys.argv[1], int(sys.argv[2])
uses = {}
for i in range(n):
    kids = [i + 1] if shape == "chain" and i + 1 < n else []
    if shape == "tree":
        kids = [c for c in (2 * i + 1, 2 * i + 2) if c < n]
    uses[i] = kids
write = sys.stdout.write
seen = {0}
lead = []
stack = [[uses[0], 0]]
while stack:
    top = stack[-1]
    kids, k = top
    if k == len(kids):
        stack.pop()
        if stack:
            lead.pop()
        continue
    top[1] = k + 1
    c = kids[k]
    write("%s└── flow%05d (f-%d) Velder Flow\n" % ("".join(lead), c, c))
    if c not in seen:
        seen.add(c)
        if uses[c]:
            lead.append("    " if k + 1 == len(kids) else "|   ")
            stack.append([uses[c], 0])
