abcdef
ghijkl
rnopq
csishown csi-spshown escshown charsetlqk
oscshown sosshown pmshown apcshown
csishown csi-spshown escshown charsetlqk
oscshown sosshown pmshown apcshown
done
















-- cursor 8,0
