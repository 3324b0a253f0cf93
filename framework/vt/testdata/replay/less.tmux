xxxxxxxxxxxxxxxxxxxxxxxxx
0049 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxxxxxxxxxxx
xxxxxxxxxxxxxxxxxxxxxxxxxx
0050 the quick brown fox jumps over the lazy dog éè 中文
0051 the quick brown fox jumps over the lazy dog éè 中文 x
0052 the quick brown fox jumps over the lazy dog éè 中文 xx
0053 the quick brown fox jumps over the lazy dog éè 中文 xxx
0054 the quick brown fox jumps over the lazy dog éè 中文 xxxx
0055 the quick brown fox jumps over the lazy dog éè 中文 xxxxx
0056 the quick brown fox jumps over the lazy dog éè 中文 xxxxxx
0057 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxx
0058 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxx
0059 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxx
0060 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxx
0061 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxx
0062 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxx
0063 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxx
0064 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxx
0065 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxxx
0066 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxxxx
0067 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxxxxx
0068 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxxxxxx
0069 the quick brown fox jumps over the lazy dog éè 中文 xxxxxxxxxxxxxxxxxxx
:
-- cursor 23,1
