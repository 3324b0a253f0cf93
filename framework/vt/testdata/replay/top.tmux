top - 06:45:25 up 34 min,  0 user,  load average: 21.46, 21.98, 15.53
Tasks: 202 total,  20 running, 182 sleeping,   0 stopped,   0 zombie
%Cpu(s): 83.3 us, 16.7 sy,  0.0 ni,  0.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st
MiB Mem :  24103.7 total,  16580.5 free,   4176.6 used,   3683.3 buff/cache
MiB Swap:      0.0 total,      0.0 free,      0.0 used.  19927.1 avail Mem

  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND
12306 root      20   0   20.0t 452644   5680 R  99.0   1.8   2:06.35 lumelui_f+
15599 root      20   0  372792 348228  28532 R  63.7   1.4   0:14.22 cc1plus
16041 root      20   0  146924 112648  19380 R  58.8   0.5   0:02.32 cc1plus
15343 root      20   0  415716 392232  28736 R  48.0   1.6   0:19.38 cc1plus
16089 root      20   0   95852  68668  19316 R  48.0   0.3   0:01.37 cc1plus
15961 root      20   0  199232 165968  19288 R  47.1   0.7   0:04.61 cc1plus
15782 root      20   0  333668 300496  19792 R  41.2   1.2   0:08.69 cc1plus
15986 root      20   0  175560 141916  19432 R  40.2   0.6   0:03.40 cc1plus
16116 root      20   0   82900  53708  19112 R  40.2   0.2   0:00.89 cc1plus
15606 root      20   0  384684 353384  21300 R  39.2   1.4   0:13.10 cc1plus
15473 root      20   0  424528 401380  28660 R  38.2   1.6   0:18.13 cc1plus
15769 root      20   0  333640 301720  19760 R  38.2   1.2   0:09.83 cc1plus
15793 root      20   0  320368 288040  21224 R  35.3   1.2   0:08.13 cc1plus
15787 root      20   0  323328 290560  19760 R  34.3   1.2   0:08.70 cc1plus
15899 root      20   0  245152 219248  19284 R  34.3   0.9   0:06.22 cc1plus
15772 root      20   0  326552 294012  21052 R  33.3   1.2   0:08.56 cc1plus
16075 root      20   0  103776  70924  19228 R  32.4   0.3   0:01.18 cc1plus
-- cursor 23,80
