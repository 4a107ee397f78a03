# CPU seconds per minute against the host's size: processes (left), TCP rows (right).
# gnuplot -e "dat='scaling.dat'; out='scaling.svg'; set terminal svg" scaling.gnuplot
set output out
set multiplot layout 1,2 title "px-hoststat beside the raw-read floor (CPU s per minute)"
set key top left
set grid
set ylabel "CPU s / min"
set xlabel "processes"
set xtics 2500
plot dat index 0 using 1:2 with linespoints title "px-hoststat", \
     dat index 0 using 1:3 with linespoints title "floor, files kept", \
     dat index 0 using 1:4 with linespoints title "floor, none kept"
set xlabel "TCP connection rows"
set xtics 10000
plot dat index 1 using 1:2 with linespoints title "px-hoststat", \
     dat index 1 using 1:3 with linespoints title "floor, files kept", \
     dat index 1 using 1:4 with linespoints title "floor, none kept"
unset multiplot
