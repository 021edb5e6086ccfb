# What a user might write instead: itertools.product, one formatted line
# per configuration, into tvq.txt.
import itertools
import sys

reverse = "-r" in sys.argv[1:]
counts = [int(a) for a in sys.argv[1:] if a != "-r"]
line = "%10d" * len(counts) + "\n"
ranges = [range(1, c + 1) for c in counts]
with open("tvq.txt", "w") as out:
    if reverse:
        out.writelines(line % combo[::-1] for combo in itertools.product(*ranges))
    else:
        out.writelines(line % combo for combo in itertools.product(*ranges))
