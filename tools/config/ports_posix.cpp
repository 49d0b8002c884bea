// The serial ports of a Linux system: the names under /dev/serial/by-id/
// (one per USB serial adapter, with its maker's name and serial number) with
// the device each leads to, and the ttyUSB and ttyACM devices. A port is
// marked when another process has it open (seen in /proc for the user's own
// processes) or holds a lock on it (/proc/locks, for every user's), as the
// plugin does. Nothing is opened: opening a port would reset many boards.
#include "ports.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool is_number(const std::string &s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string process_name(const std::string &proc, const std::string &pid)
{
    std::ifstream in(proc + "/" + pid + "/comm");
    std::string name;
    std::getline(in, name);
    return "another program (" + (name.empty() ? "process " + pid : name + ", process " + pid) + ")";
}

struct device_node {
    dev_t rdev = 0;  // the character device
    dev_t dev = 0;   // the file system its node is on, and the node: as /proc/locks names it
    ino_t ino = 0;
    std::string *held_by = nullptr;
};

// Marks each of NODES that a process other than SELF has open or locked.
void find_holders(const port_places &where, long self, std::vector<device_node> &nodes)
{
    for (const std::string &pid : entries(where.proc)) {
        if (!is_number(pid) || std::atol(pid.c_str()) == self)
            continue;
        const std::string fds = where.proc + "/" + pid + "/fd";
        for (const std::string &fd : entries(fds)) {
            struct stat st { };
            if (stat((fds + "/" + fd).c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
                continue;
            for (device_node &n : nodes)
                if (n.rdev == st.st_rdev && n.held_by->empty())
                    *n.held_by = process_name(where.proc, pid);
        }
    }
    // "1: FLOCK  ADVISORY  WRITE 4242 00:05:1093 0 EOF": the holder's
    // process and the locked node (major and minor in hexadecimal).
    std::ifstream locks(where.proc + "/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string id, kind, advice, mode, pid, node;
        if (!(in >> id >> kind))
            continue;
        if (kind == "->")  // a waiter, not a holder
            continue;
        if (!(in >> advice >> mode >> pid >> node) || !is_number(pid) || std::atol(pid.c_str()) == self)
            continue;
        unsigned major = 0, minor = 0;
        unsigned long ino = 0;
        if (std::sscanf(node.c_str(), "%x:%x:%lu", &major, &minor, &ino) != 3)
            continue;
        for (device_node &n : nodes)
            if (n.held_by->empty() && n.ino == ino && major == ::major(n.dev) && minor == ::minor(n.dev))
                *n.held_by = process_name(where.proc, pid);
    }
}

}  // namespace

std::vector<port_found> ports_list(const port_places &where)
{
    std::vector<port_found> ports;
    for (const std::string &name : entries(where.by_id)) {
        const std::string path = where.by_id + "/" + name;
        char *target = realpath(path.c_str(), nullptr);
        if (!target)
            continue;  // leads nowhere (the adapter went away)
        ports.push_back({path, target, ""});
        std::free(target);
    }
    for (const std::string &name : entries(where.dev))
        if (name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
            ports.push_back({where.dev + "/" + name, "", ""});

    std::vector<device_node> nodes;
    for (port_found &p : ports) {
        struct stat st { };
        if (stat(p.name.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
            nodes.push_back({st.st_rdev, st.st_dev, st.st_ino, &p.held_by});
    }
    find_holders(where, where.self ? where.self : static_cast<long>(getpid()), nodes);
    return ports;
}
