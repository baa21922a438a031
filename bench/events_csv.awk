# The bench's events as a CSV source (awk -v n=RECORDS -f events_csv.awk): every date of the
# year in turn, texts of 20 to 40 characters with letters that code page 437 has (é, ö) and
# lacks (đ, č: stand-ins on import).
BEGIN {
  split("31 29 31 30 31 30 31 31 30 31 30 31", days, " ")
  names[0] = "Rođendan – Ana Horvat"; names[1] = "Godišnjica braka, Čakovec"
  names[2] = "Café René – 100% [x]"; names[3] = "Imendan: Ivan Šimić & Zoë"
  print "number,day,month,text"
  m = 1; d = 1
  for (i = 1; i <= n; i++) {
    printf "%d,%d,%d,\"%s %d\"\n", i, d, m, names[i % 4], i
    if (++d > days[m]) { d = 1; if (++m > 12) m = 1 }
  }
}
