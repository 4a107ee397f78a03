# Plots a soak series (bench/agent/soak): memory, descriptors and threads, CPU, one panel each.
#   gnuplot -e "data='soak.dat'; out='soak.svg'; warmup=300" soak.gnuplot
set terminal svg size 900,900 dynamic font "sans,11"
set output out
set multiplot layout 3,1 title "px-hoststat soak"
set xlabel "seconds"
set grid
set key top left
set arrow 1 from warmup, graph 0 to warmup, graph 1 nohead dashtype 2 lc rgb "gray"
set ylabel "MiB"
set yrange [0:*]
plot data using 1:($4/1024) with lines lw 2 title "resident + pinned", \
     data using 1:($2/1024) with lines title "resident", \
     data using 1:($3/1024) with lines title "pinned by open /proc files"
set ylabel "count"
plot data using 1:5 with lines lw 2 title "open descriptors", \
     data using 1:6 with lines title "of them /proc files", \
     data using 1:7 with lines title "threads"
set ylabel "CPU s per minute"
plot data using 1:8 with lines lw 2 title "CPU"
unset multiplot
