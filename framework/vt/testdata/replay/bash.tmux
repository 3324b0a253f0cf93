23
24
25
26
27
28
29
30
$ printf '\xe4\xb8\xad\xe6\x96\x87|caf\xc3\xa9|\n'
中文|café|
$ printf '\033]0;bash title\007'
$ for i in $(seq 1 40); do printf '\033[3%dm%d \033[0m' $((i%8)) $i; done; echo
1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30
 31 32 33 34 35 36 37 38 39 40
$ echo helo owrld
helo owrld
$ echo helo owrld
helo owrld
$ printf '%081d\n' 7
00000000000000000000000000000000000000000000000000000000000000000000000000000000
7
$ echo done
done
$
-- cursor 23,2
