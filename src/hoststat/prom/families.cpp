/*
 * Translates dotted point names into metric families by scanning an ordered table of patterns.
 * FindRule tries the rows in turn through matches, which compares name and pattern component by
 * component and collects the text the wildcards stood for; the first row that fits wins, and the
 * collected texts line up by position with that row's labels. Rules builds the table on its first
 * call and keeps it until the program ends, so pointers to rows stay valid. Rows are written out
 * by hand except those for TCP and IP statistics, which are generated from lists and view pattern
 * strings held in static storage.
 */
#include "hoststat/prom/families.h"

namespace px::prom {

namespace {

// Factors from a point's unit to the family's base unit: 2,500,000 us times kMicro is 2.5 seconds,
// 250 per mille times kPerMille is 0.25, 40 percent times kPercent is 0.4, and 2400 MHz times
// kMega is 2.4e9 hertz.
constexpr double kMicro = 1e-6;
constexpr double kPerMille = 1e-3;
constexpr double kPercent = 1e-2;
constexpr double kMega = 1e6;

// A rule owns its name and help but only views its pattern and labels, so the text behind those
// must outlive the table, as string literals do.
Rule gauge(std::string_view pattern, std::vector<std::string_view> labels, std::string name,
           std::string help, double scale = 1) {
  return Rule{pattern, std::move(labels), Family{std::move(name), Kind::kGauge, std::move(help)},
              scale};
}

// `name` is given without "_total", which is added here.
Rule counter(std::string_view pattern, std::vector<std::string_view> labels, std::string name,
             std::string help, double scale = 1) {
  // The suffix is appended without a check: "os_disk_ios" becomes "os_disk_ios_total", and
  // "os_cpu_total_seconds" becomes "os_cpu_total_seconds_total".
  return Rule{pattern, std::move(labels),
              Family{std::move(name) + "_total", Kind::kCounter, std::move(help)}, scale};
}

// Must run only once: the generated patterns live in a function-level static, and a second run
// could append past the reserved room and move strings that the first table still views. The
// static in Rules ensures the single run.
std::vector<Rule> buildRules() {
  // Label lists shared by the rows below, each of which gets its own copy. A row needs as many
  // labels as its pattern has '%' components, because taken parts are paired with labels by
  // position.
  const std::vector<std::string_view> none;
  // The component after "os.disk." is a disk in some rows and a drive in others, and the last
  // component decides which: os.disk.sda.read_tput gives disk="sda", while os.disk.sda.bytes_used
  // gives drive="sda".
  const std::vector<std::string_view> disk = {"disk"};
  const std::vector<std::string_view> drive = {"drive"};
  const std::vector<std::string_view> iface = {"interface"};
  const std::vector<std::string_view> program = {"program"};
  const std::vector<std::string_view> agent = {"agent"};
  // Order matters where two patterns fit one name: agents.%.api.total.bytes_sent must stand before
  // agents.%.api.%.bytes_sent, or "total" would be reported as an endpoint. Patterns with
  // different numbers of components cannot compete, since a '%' takes exactly one, so
  // os.disk.read_tput and os.disk.%.read_tput may stand in either order.
  std::vector<Rule> r = {
      // CPU and memory.
      counter("os.cpu.user_us", none, "os_cpu_user_seconds",
              "CPU time in user mode, summed over processors (Linux: with nice time)", kMicro),
      counter("os.cpu.sys_us", none, "os_cpu_sys_seconds",
              "CPU time in kernel mode, summed over processors (Linux: with irq and softirq time)",
              kMicro),
      counter("os.cpu.idle_us", none, "os_cpu_idle_seconds",
              "Idle CPU time, summed over processors (Linux: with iowait and steal time)", kMicro),
      counter("os.cpu.total_us", none, "os_cpu_total_seconds",
              "Busy CPU time (user plus sys), summed over processors", kMicro),
      counter("os.cpu.iowait_us", none, "os_cpu_iowait_seconds",
              "Idle CPU time while I/O was outstanding, summed over processors (Linux)", kMicro),
      counter("os.cpu.steal_us", none, "os_cpu_steal_seconds",
              "CPU time the hypervisor gave to others while this host was ready (Linux)", kMicro),
      gauge("os.cpu.util_pml", none, "os_cpu_util_ratio",
            "Busy share of all CPU time over the last second (0 to 1)", kPerMille),
      gauge("os.cpu.loadavg_1m", none, "os_cpu_loadavg_1m", "Load average over 1 minute (Linux)"),
      gauge("os.cpu.loadavg_5m", none, "os_cpu_loadavg_5m", "Load average over 5 minutes (Linux)"),
      gauge("os.cpu.loadavg_15m", none, "os_cpu_loadavg_15m",
            "Load average over 15 minutes (Linux)"),
      gauge("os.cpu.freq_mhz", none, "os_cpu_freq_hertz",
            "Mean current frequency of the processors that report one (Linux)", kMega),
      gauge("os.mem.bytes_total", none, "os_mem_total_bytes", "Physical memory"),
      gauge("os.mem.bytes_used", none, "os_mem_used_bytes", "Physical memory in use"),
      gauge("os.mem.bytes_free", none, "os_mem_free_bytes", "Physical memory available"),
      gauge("os.mem.percent_used", none, "os_mem_used_ratio",
            "Share of physical memory in use (0 to 1)", kPercent),
      gauge("os.mem.percent_available", none, "os_mem_available_ratio",
            "Share of physical memory available (0 to 1)", kPercent),
      counter("os.mem.pages_swapped_in", none, "os_mem_swapped_in_pages",
              "Pages swapped in since boot (Linux)"),
      counter("os.mem.pages_swapped_out", none, "os_mem_swapped_out_pages",
              "Pages swapped out since boot (Linux)"),

      // Disk I/O, per physical disk and over all of them.
      gauge("os.disk.%.read_tput", disk, "os_disk_reads_per_second", "Reads per second"),
      gauge("os.disk.%.write_tput", disk, "os_disk_writes_per_second", "Writes per second"),
      gauge("os.disk.%.ios_in_progress", disk, "os_disk_ios_in_progress", "Requests outstanding"),
      gauge("os.disk.%.avg_ios_in_progress", disk, "os_disk_avg_ios_in_progress",
            "Requests outstanding, averaged over the last second (disk stall detection)"),
      counter("os.disk.%.tput", disk, "os_disk_ios", "Reads and writes completed (Linux)"),
      counter("os.disk.%.total_io_us", disk, "os_disk_io_time_seconds",
              "Time the disk was busy (Linux)", kMicro),
      counter("os.disk.%.weighted_io_us", disk, "os_disk_weighted_io_time_seconds",
              "Time in queue weighted by the queue's length (Linux)", kMicro),
      counter("os.disk.%.pelorix_faults", disk, "os_disk_stall_faults",
              "Disk stall faults detected"),
      gauge("os.disk.read_tput", none, "os_disk_all_reads_per_second",
            "Reads per second over all disks"),
      gauge("os.disk.write_tput", none, "os_disk_all_writes_per_second",
            "Writes per second over all disks"),
      gauge("os.disk.ios_in_progress", none, "os_disk_all_ios_in_progress",
            "Requests outstanding over all disks"),

      // Disk space, per drive (mount point) and over all of them.
      gauge("os.disk.%.bytes_used", drive, "os_disk_used_bytes", "Space in use"),
      gauge("os.disk.%.bytes_available", drive, "os_disk_available_bytes",
            "Space available to the agent's user"),
      gauge("os.disk.%.bytes_free", drive, "os_disk_free_bytes", "Free space"),
      gauge("os.disk.%.bytes_total", drive, "os_disk_total_bytes",
            "Size as the agent's user sees it"),
      gauge("os.disk.%.percent_free", drive, "os_disk_free_ratio",
            "Available share of the size (0 to 1)", kPercent),
      gauge("os.disk.%.fill_tput", drive, "os_disk_fill_bytes",
            "Space in use, for rates of filling (deriv)"),
      gauge("os.disk.%.reclaim_tput", drive, "os_disk_reclaim_bytes",
            "Space available, for rates of space given back (deriv)"),
      gauge("os.disk.bytes_used", none, "os_disk_all_used_bytes", "Space in use over all drives"),
      gauge("os.disk.bytes_available", none, "os_disk_all_available_bytes",
            "Space available over all drives"),
      gauge("os.disk.bytes_free", none, "os_disk_all_free_bytes", "Free space over all drives"),
      gauge("os.disk.bytes_total", none, "os_disk_all_total_bytes", "Size of all drives"),
      gauge("os.disk.percent_free", none, "os_disk_all_free_ratio",
            "Available share of all drives (0 to 1)", kPercent),
      gauge("os.disk.fill_tput", none, "os_disk_all_fill_bytes",
            "Space in use over all drives, for rates of filling (deriv)"),
      gauge("os.disk.reclaim_tput", none, "os_disk_all_reclaim_bytes",
            "Space available over all drives, for rates of space given back (deriv)"),

      // Sockets (before the interfaces: an interface may be named "socket").
      gauge("os.net.socket.state.%", {"state"}, "os_net_socket_connections",
            "TCP connections (IPv4 and IPv6) in each state"),
      gauge("os.net.socket.port.p%", {"port"}, "os_net_socket_port_connections",
            "Connections with this local or remote port, for the ten busiest ports"),

      // Network interfaces and over all of them.
      gauge("os.net.%.rx_packets", iface, "os_net_rx_packets_per_second",
            "Packets received per second"),
      gauge("os.net.%.tx_packets", iface, "os_net_tx_packets_per_second",
            "Packets sent per second"),
      gauge("os.net.%.rx_bytes", iface, "os_net_rx_bytes_per_second", "Bytes received per second"),
      gauge("os.net.%.tx_bytes", iface, "os_net_tx_bytes_per_second", "Bytes sent per second"),
      gauge("os.net.rx_packets", none, "os_net_all_rx_packets_per_second",
            "Packets received per second over all interfaces"),
      gauge("os.net.tx_packets", none, "os_net_all_tx_packets_per_second",
            "Packets sent per second over all interfaces"),
      gauge("os.net.rx_bytes", none, "os_net_all_rx_bytes_per_second",
            "Bytes received per second over all interfaces"),
      gauge("os.net.tx_bytes", none, "os_net_all_tx_bytes_per_second",
            "Bytes sent per second over all interfaces"),
      gauge("os.netstat.tcp.currestab", none, "os_netstat_tcp_currestab",
            "TCP connections now established or closing (IPv4 and IPv6)"),

      // Programs, and every process of the host.
      gauge("os.ps.%.user_us", program, "os_ps_user_seconds_per_second",
            "CPU time in user mode per second", kMicro),
      gauge("os.ps.%.sys_us", program, "os_ps_sys_seconds_per_second",
            "CPU time in kernel mode per second", kMicro),
      gauge("os.ps.%.bytes_resident_mem", program, "os_ps_resident_mem_bytes", "Resident memory"),
      gauge("os.ps.%.bytes_virtual_mem", program, "os_ps_virtual_mem_bytes",
            "Private memory (Linux: data segment)"),
      gauge("os.ps.%.bytes_read", program, "os_ps_read_bytes_per_second", "Bytes read per second"),
      gauge("os.ps.%.bytes_written", program, "os_ps_written_bytes_per_second",
            "Bytes written per second"),
      gauge("os.ps.%.count", program, "os_ps_processes", "Processes"),
      gauge("os.totals.ps.user_us", none, "os_totals_ps_user_seconds_per_second",
            "CPU time in user mode per second, all processes", kMicro),
      gauge("os.totals.ps.sys_us", none, "os_totals_ps_sys_seconds_per_second",
            "CPU time in kernel mode per second, all processes", kMicro),
      gauge("os.totals.ps.bytes_resident_mem", none, "os_totals_ps_resident_mem_bytes",
            "Resident memory, all processes"),
      gauge("os.totals.ps.bytes_virtual_mem", none, "os_totals_ps_virtual_mem_bytes",
            "Private memory, all processes"),
      gauge("os.totals.ps.bytes_read", none, "os_totals_ps_read_bytes_per_second",
            "Bytes read per second, all processes"),
      gauge("os.totals.ps.bytes_written", none, "os_totals_ps_written_bytes_per_second",
            "Bytes written per second, all processes"),
      gauge("os.totals.ps.count", none, "os_totals_ps_processes", "Processes of the host"),

      // The family's agents.
      gauge("agents.%.processes.tracked.count", agent, "agents_processes_tracked",
            "Programs the process metrics track"),
      counter("agents.%.api.total.req_count", agent, "agents_api_requests",
              "API requests (agent=\"all\": of the agents on this host)"),
      counter("agents.%.api.total.bytes_sent", agent, "agents_api_sent_bytes",
              "Bytes sent to the API (agent=\"all\": of the agents on this host)"),
      counter("agents.%.api.%.bytes_sent", {"agent", "endpoint"}, "agents_api_endpoint_sent_bytes",
              "Bytes sent to one API endpoint"),
      counter("agents.%.dropped_ticks", agent, "agents_dropped_ticks",
              "Ticks the agent's tasks lost"),
      counter("agents.%.%.dropped_ticks", {"agent", "task"}, "agents_task_dropped_ticks",
              "Ticks one task lost"),
      counter("agents.%.metrics_sent.count", agent, "agents_metrics_sent",
              "Points sent to the aggregator"),
      counter("agents.%.prometheus.dropped_samples", agent, "agents_prometheus_dropped_samples",
              "Samples the scrape endpoint lost because it fell behind"),
      counter("agents.%.prometheus.scrapes", agent, "agents_prometheus_scrapes",
              "Pages the scrape endpoint served"),
      counter("agents.%.remote_write.sent_samples", agent, "agents_remote_write_sent_samples",
              "Samples the remote-write receiver took"),
      counter("agents.%.remote_write.bytes_sent", agent, "agents_remote_write_sent_bytes",
              "Compressed request bytes the remote-write receiver took"),
      counter("agents.%.remote_write.dropped_samples", agent, "agents_remote_write_dropped_samples",
              "Samples remote write gave up: dropped from a full buffer, refused, or undelivered "
              "at a stop"),

      // EC2.
      gauge("aws.aws_ec2.cpu_credit_balance.%", {"statistic"}, "aws_ec2_cpu_credit_balance",
            "CPU credits of the instance, latest CloudWatch statistic"),
      gauge("aws.aws_ec2.cpu_credit_usage.%", {"statistic"}, "aws_ec2_cpu_credit_usage",
            "CPU credits spent, latest CloudWatch statistic"),
  };
  // TCP and IP counters of IPv4 and IPv6 added together.
  static const char* const kTcp[] = {"activeopens", "passiveopens", "attemptfails",
                                     "estabresets", "insegs",       "outsegs",
                                     "retranssegs", "inerrs",       "outrsts"};
  // Each entry is used unchanged in both the pattern and the family name: "inreceives" gives the
  // pattern os.netstat.ip.inreceives and the samples os_netstat_ip_inreceives_total. The spelling
  // must therefore equal the last component of the point's name.
  static const char* const kIp[] = {
      "inreceives", "inhdrerrors", "inaddrerrors", "forwdatagrams", "inunknownprotos", "indiscards",
      "indelivers", "outrequests", "outdiscards",  "outnoroutes",   "reasmtimeout",    "reasmreqds",
      "reasmoks",   "reasmfails",  "fragoks",      "fragfails",     "fragcreates"};
  // Static so that the strings outlive this call, as the returned rules do.
  static std::vector<std::string> patterns;  // the rules keep views into these
  // Room for all 9 + 17 = 26 patterns up front, so that no push_back reallocates and moves a
  // string an earlier rule views. A further list passed to addNetstat must be counted here too.
  patterns.reserve(std::size(kTcp) + std::size(kIp));
  // A counter for each statistic of `protocol` ("tcp"), named in its help as `label` ("TCP").
  auto addNetstat = [&](const std::string& protocol, const std::string& label,
                        const auto& statistics) {
    for (const char* c : statistics) {
      patterns.push_back("os.netstat." + protocol + "." + c);
      // The rule views the stored string through patterns.back(), so the push has to come first; a
      // view of the concatenated temporary would dangle.
      r.push_back(counter(patterns.back(), none, "os_netstat_" + protocol + "_" + c,
                          label + " statistic " + c + " (IPv4 and IPv6)"));
    }
  };
  // The TCP list leaves out currestab, a level that rises and falls, which has its own gauge row
  // above.
  addNetstat("tcp", "TCP", kTcp);
  addNetstat("ip", "IP", kIp);
  return r;
}

// Whether `name` matches `pattern`, component by component; fills `taken`.
bool matches(std::string_view pattern, std::string_view name, std::vector<std::string>& taken) {
  // Each try starts empty, so parts taken by a row that failed midway do not leak into the next.
  taken.clear();
  for (;;) {
    // On the last component find returns npos, and substr then takes all that remains.
    const std::size_t pe = pattern.find('.');
    const std::size_t ne = name.find('.');
    const std::string_view p = pattern.substr(0, pe);
    const std::string_view n = name.substr(0, ne);
    // A '%' is a wildcard only as the last character of a component; elsewhere it is compared
    // literally. The empty check comes first because back() on an empty view is undefined.
    if (!p.empty() && p.back() == '%') {
      const std::string_view prefix = p.substr(0, p.size() - 1);
      // The size test makes a wildcard take at least one character: against "p%", "p8080" passes
      // and yields "8080", while "p" alone fails. A bare "%" has an empty prefix, so it refuses
      // only an empty component, as in "os.disk..read_tput".
      if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix) return false;
      taken.emplace_back(n.substr(prefix.size()));
    } else if (p != n) {
      return false;
    }
    // Both sides must end together. For os.disk.read_tput against os.disk.%.read_tput, the '%'
    // takes "read_tput", then the name is used up while the pattern has a component left, so the
    // result is false with that part still in `taken`.
    if (pe == std::string_view::npos || ne == std::string_view::npos) {
      return pe == std::string_view::npos && ne == std::string_view::npos;
    }
    // Steps over the component and its dot. Both positions are real here; npos + 1 would wrap to 0
    // and the loop would never advance.
    pattern.remove_prefix(pe + 1);
    name.remove_prefix(ne + 1);
  }
}

}  // namespace

const std::vector<Rule>& Rules() {
  // Concurrent first calls wait for a single build, as the language guarantees for local statics;
  // afterwards the table is const and is read without a lock.
  static const std::vector<Rule> rules = buildRules();
  return rules;
}

// On a match, taken[i] is the value of labels[i]: agents.x.api.metrics.bytes_sent gives "x" for
// agent and "metrics" for endpoint. The pointer refers to the static table, so the caller must not
// delete it.
const Rule* FindRule(std::string_view name, std::vector<std::string>& taken) {
  // A linear scan: a name without a rule is tried against the whole table, so that is the dearest
  // lookup.
  for (const Rule& r : Rules()) {
    if (matches(r.pattern, name, taken)) return &r;
  }
  // A failed match can leave parts behind, so clearing here keeps null paired with an empty list
  // whichever row stands last.
  taken.clear();
  return nullptr;
}

}  // namespace px::prom
