top - 06:38:06 up 26 min,  0 user,  load average: 19.99, 18.25, 10.83
Tasks: 206 total,  21 running, 185 sleeping,   0 stopped,   0 zombie
%Cpu(s): 67.9 us, 32.1 sy,  0.0 ni,  0.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st
MiB Mem :  24103.7 total,  18571.3 free,   2805.1 used,   3064.2 buff/cache
MiB Swap:      0.0 total,      0.0 free,      0.0 used.  21298.5 avail Mem

  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND
 8452 root      20   0  521452 503596  29032 R  56.9   2.0   0:29.75 cc1plus
 9469 root      20   0   85180  59128  19248 R  49.0   0.2   0:00.65 cc1plus
 9425 root      20   0  132016 100488  19316 R  42.2   0.4   0:01.88 cc1plus
 9424 root      20   0  129664  97252  19204 R  40.2   0.4   0:01.69 cc1plus
 9288 root      20   0  210176 176216  19524 R  39.2   0.7   0:03.57 cc1plus
 9441 root      20   0   84960  82596   3176 R  39.2   0.3   0:01.16 as
 9428 root      20   0  129752  97368  19228 R  36.3   0.4   0:01.65 cc1plus
 9463 root      20   0    2928   1772   1652 R  35.3   0.0   0:00.72 head
 9323 root      20   0  130964 104732  19304 R  32.4   0.4   0:02.39 cc1plus
 9472 root      20   0   66448  38220  17732 R  30.4   0.2   0:00.31 cc1plus
 9052 root      20   0  309392 292792  28184 R  29.4   1.2   0:08.48 cc1plus
 9473 root      20   0   22964  20472   3144 R  29.4   0.1   0:00.30 as
 9039 root      20   0  353508 321836  19856 R  28.4   1.3   0:08.78 cc1plus
 9078 root      20   0  338612 315084  27816 R  28.4   1.3   0:08.18 cc1plus
 9316 root      20   0  148296 120388  19248 R  28.4   0.5   0:02.91 cc1plus
 9294 root      20   0    6496   4344   4028 R  27.5   0.0   0:02.66 lumelui_b+
 9308 root      20   0  136660 119676  27704 R  26.5   0.5   0:02.86 cc1plus
-- cursor 23,80
