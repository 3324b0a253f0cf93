
    0[||||||||||||||||||||||||||100.0%]   4[|||||||||||||||||||||||||||100.0%]
    1[||||||||||||||||||||||||||100.0%]   5[|||||||||||||||||||||||||||100.0%]
    2[||||||||||||||||||||||||||100.0%]   6[|||||||||||||||||||||||||||100.0%]
    3[||||||||||||||||||||||||||100.0%]   7[|||||||||||||||||||||||||||100.0%]
  Mem[||||||||||||||       4.50G/23.5G] Tasks: 99, 64 thr, 109 kthr; 8 running
  Swp[                           0K/0K] Load average: 21.35 21.95 15.56
                                        Uptime: 00:34:15

  [Main] [I/O]
  PID USER       PRI  NI  VIRT   RES   SHR S  CPU%▽MEM%   TIME+  Command
12306 root        20   0 20.4T  444M  5680 R  87.8  1.8  2:10.06 build-fuzz/fuzz
15782 root        20   0  349M  326M 27280 R  63.4  1.4  0:10.76 /usr/lib/gcc/x8
16220 root        20   0 72872 46008 19152 R  58.5  0.2  0:00.60 /usr/lib/gcc/x8
15793 root        20   0  335M  312M 28080 R  41.0  1.3  0:09.92 /usr/lib/gcc/x8
15606 root        20   0  417M  386M 21556 R  40.0  1.6  0:14.72 /usr/lib/gcc/x8
15769 root        20   0  347M  316M 21616 R  40.0  1.3  0:11.40 /usr/lib/gcc/x8
15899 root        20   0  276M  259M 28012 R  40.0  1.1  0:08.10 /usr/lib/gcc/x8
15787 root        20   0  342M  313M 21488 R  39.0  1.3  0:10.36 /usr/lib/gcc/x8
15772 root        20   0  336M  311M 27604 R  38.0  1.3  0:10.16 /usr/lib/gcc/x8
15599 root        20   0  380M  358M 28912 R  33.2  1.5  0:15.91 /usr/lib/gcc/x8
15961 root        20   0  248M  216M 19288 R  33.2  0.9  0:06.31 /usr/lib/gcc/x8
15986 root        20   0  219M  187M 19432 R  33.2  0.8  0:04.94 /usr/lib/gcc/x8
F1Help  F2Setup F3SearchF4FilterF5Tree  F6SortByF7Nice -F8Nice +F9Kill  F10Quit
-- cursor 23,79
