  7   printf("line %d: caf\u00e9 中文\n", 2);
  8   printf("line %d: caf\u00e9 中文\n", 3);
  9   printf("line %d: caf\u00e9 中文\n", 4);
 10   printf("line %d: caf\u00e9 中文\n", 5);
 11 hello world
 12   printf("line %d: caf\u00e9 中文\n", 6);
 13   printf("line %d: caf\u00e9 中文\n", 7);
 14   printf("line %d: caf\u00e9 中文\n", 8);
 15   printf("line %d: caf\u00e9 中文\n", 9);
 16   printf("line %d: caf\u00e9 中文\n", 10);
 17   printf("line %d: caf\u00e9 中文\n", 11);
sample.c [+]                                                  13,3           16%
 38   printf("line %d: caf\u00e9 中文\n", 32);
 39   printf("line %d: caf\u00e9 中文\n", 33);
 40   printf("line %d: caf\u00e9 中文\n", 34);
 41   printf("line %d: caf\u00e9 中文\n", 35);
 42   printf("line %d: caf\u00e9 中文\n", 36);
 43   printf("line %d: caf\u00e9 中文\n", 37);
 44   printf("line %d: caf\u00e9 中文\n", 38);
 45 }
 46   printf("line %d: caf\u00e9 中文\n", 39);
 47   return 0;
sample.c [+]                                                  45,1           Bot
:split
-- cursor 19,4
