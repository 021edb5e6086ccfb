# What a user might write instead: an awk loop over the counts given as
# arguments (awk -f odometer.awk [-r] COUNT...), writing tvq.txt.
BEGIN {
    n = 0
    for (i = 1; i < ARGC; i++) {
        if (ARGV[i] == "-r") reverse = 1
        else count[++n] = ARGV[i] + 0
    }
    for (k = 1; k <= n; k++) index_[k] = 1
    while (1) {
        line = ""
        if (reverse) for (k = n; k >= 1; k--) line = line sprintf("%10d", index_[k])
        else for (k = 1; k <= n; k++) line = line sprintf("%10d", index_[k])
        print line > "tvq.txt"
        d = n
        while (d >= 1 && index_[d] == count[d]) index_[d--] = 1
        if (d < 1) break
        index_[d]++
    }
    close("tvq.txt")
    exit 0
}
