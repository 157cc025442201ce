// A delay line between two programs that speak over their standard input
// and output: a file server (sftp-server) and its client (sshfs -o passive).
// Every byte read from one side at time t is written to the other at
// t + delay, in each direction; nothing else limits the flow, so the pair
// sees a network with that latency and no bandwidth cap.
//
//     share_relay [-d MS] [-v] SERVER [ARGS...] -- CLIENT [ARGS...]
//
// Both programs are children of the relay. It ends when both directions
// have closed, and exits with the client's status. SIGTERM, SIGINT and
// SIGHUP are passed on to both children.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#define RING_SIZE (16u << 20)  // bytes in flight each way: far above delay x bandwidth
#define MAX_CHUNKS 65536       // reads in flight each way
#define READ_SIZE (1u << 20)
#define SPIN_NS 150000u  // the last stretch before bytes fall due is spun, not slept

struct chunk {
    uint64_t due_ns;  // when its bytes may leave
    uint64_t end;     // stream offset just past its last byte
};

struct direction {
    const char* name;
    int from;
    int to;
    char* ring;
    uint64_t head;  // stream offset of the first byte not yet written
    uint64_t tail;  // stream offset just past the last byte read
    chunk chunks[MAX_CHUNKS];
    size_t first_chunk;
    size_t chunk_count;
    bool eof;         // the source is done
    bool blocked;     // the destination would block: wait for POLLOUT
    uint64_t reads;   // statistics for -v
    uint64_t writes;  // writes that left
};

// How late the relay woke for bytes that fell due, for -v.
static uint64_t wakes;
static uint64_t late_ns;
static uint64_t max_late_ns;

static char ring_up[RING_SIZE];
static char ring_down[RING_SIZE];
// Zeroed, so that the chunk tables take no room in the program file.
static direction up;
static direction down;

static volatile sig_atomic_t pending_signal;

static void note_signal(int sig)
{
    pending_signal = sig;
}

static uint64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void usage()
{
    fprintf(stderr, "usage: share_relay [-d MS] [-v] SERVER [ARGS...] -- CLIENT [ARGS...]\n");
    exit(2);
}

// Starts argv with its standard input from in and output to out.
static pid_t start_child(char** argv, int in, int out)
{
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0)
            _exit(127);
        execvp(argv[0], argv);
        fprintf(stderr, "share_relay: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        perror("share_relay: fork");
        exit(1);
    }
    return pid;
}

// A pipe whose ends are closed on exec; its buffer as large as allowed, so
// that the pipe itself is no bottleneck.
static void make_pipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) {
        perror("share_relay: pipe");
        exit(1);
    }
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
}

static void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

static void close_destination(direction* d)
{
    if (d->to >= 0)
        close(d->to);
    d->to = -1;
}

static void close_source(direction* d)
{
    if (d->from >= 0)
        close(d->from);
    d->from = -1;
    d->eof = true;
}

static bool finished(const direction* d)
{
    return d->to < 0;
}

static bool can_read(const direction* d)
{
    return !d->eof && d->tail - d->head < RING_SIZE && d->chunk_count < MAX_CHUNKS;
}

// Reads what the source has into the ring, stamped with its due time.
static void read_source(direction* d, uint64_t delay_ns)
{
    while (can_read(d)) {
        size_t offset = d->tail % RING_SIZE;
        size_t room = RING_SIZE - (size_t)(d->tail - d->head);
        size_t size = room < RING_SIZE - offset ? room : RING_SIZE - offset;
        if (size > READ_SIZE)
            size = READ_SIZE;
        ssize_t n = read(d->from, d->ring + offset, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            close_source(d);
            return;
        }
        uint64_t due = now_ns() + delay_ns;
        d->tail += (uint64_t)n;
        d->chunks[(d->first_chunk + d->chunk_count) % MAX_CHUNKS] = {due, d->tail};
        d->chunk_count++;
        d->reads++;
    }
}

// The stream offset up to which bytes are due at now.
static uint64_t due_end(const direction* d, uint64_t now)
{
    uint64_t end = d->head;
    for (size_t i = 0; i < d->chunk_count; i++) {
        const chunk& c = d->chunks[(d->first_chunk + i) % MAX_CHUNKS];
        if (c.due_ns > now)
            break;
        end = c.end;
    }
    return end;
}

// Writes every byte that is due; drops them all when the reader is gone.
static void write_due(direction* d, uint64_t now)
{
    d->blocked = false;
    uint64_t end = due_end(d, now);
    while (d->to >= 0 && d->head < end) {
        size_t offset = d->head % RING_SIZE;
        size_t size = (size_t)(end - d->head);
        if (size > RING_SIZE - offset)
            size = RING_SIZE - offset;
        ssize_t n = write(d->to, d->ring + offset, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            d->blocked = true;
            break;
        }
        if (n < 0) {
            // The reader has gone: nothing more can reach it.
            close_destination(d);
            close_source(d);
            d->head = d->tail;
            d->chunk_count = 0;
            return;
        }
        d->head += (uint64_t)n;
        d->writes++;
    }
    while (d->chunk_count > 0 && d->chunks[d->first_chunk].end <= d->head) {
        d->first_chunk = (d->first_chunk + 1) % MAX_CHUNKS;
        d->chunk_count--;
    }
    if (d->eof && d->head == d->tail)
        close_destination(d);
}

// The time of the next chunk that is not yet due, or UINT64_MAX.
static uint64_t next_due(const direction* d)
{
    if (d->blocked || d->to < 0)
        return UINT64_MAX;
    for (size_t i = 0; i < d->chunk_count; i++) {
        const chunk& c = d->chunks[(d->first_chunk + i) % MAX_CHUNKS];
        if (c.end > d->head)
            return c.due_ns;
    }
    return UINT64_MAX;
}

static void relay(uint64_t delay_ns, pid_t server, pid_t client)
{
    direction* both[2] = {&up, &down};
    while (!finished(&up) || !finished(&down)) {
        if (pending_signal) {
            kill(server, pending_signal);
            kill(client, pending_signal);
            pending_signal = 0;
        }
        pollfd fds[4];
        direction* owner[4];
        bool is_source[4];
        nfds_t count = 0;
        uint64_t wake = UINT64_MAX;
        for (direction* d : both) {
            if (d->from >= 0 && can_read(d)) {
                fds[count] = {d->from, POLLIN, 0};
                owner[count] = d;
                is_source[count++] = true;
            }
            if (d->to >= 0 && d->blocked) {
                fds[count] = {d->to, POLLOUT, 0};
                owner[count] = d;
                is_source[count++] = false;
            }
            uint64_t due = next_due(d);
            if (due < wake)
                wake = due;
        }
        timespec timeout;
        timespec* wait = nullptr;
        if (wake != UINT64_MAX) {
            uint64_t now = now_ns();
            // The kernel wakes a sleeper tens of microseconds late: sleep
            // until shortly before the time and spin the rest.
            uint64_t left = wake > now + SPIN_NS ? wake - now - SPIN_NS : 0;
            timeout = {(time_t)(left / 1000000000u), (long)(left % 1000000000u)};
            wait = &timeout;
        }
        sigset_t none;
        sigemptyset(&none);
        int ready = ppoll(fds, count, wait, &none);
        if (ready < 0 && errno != EINTR) {
            perror("share_relay: ppoll");
            exit(1);
        }
        for (nfds_t i = 0; ready > 0 && i < count; i++) {
            if (fds[i].revents == 0)
                continue;
            if (is_source[i])
                read_source(owner[i], delay_ns);
            else
                owner[i]->blocked = false;
        }
        uint64_t now = now_ns();
        if (ready == 0 && wait && now >= wake) {
            uint64_t late = now > wake ? now - wake : 0;
            wakes++;
            late_ns += late;
            if (late > max_late_ns)
                max_late_ns = late;
        }
        for (direction* d : both) {
            if (!d->blocked)
                write_due(d, now);
        }
    }
}

int main(int argc, char** argv)
{
    double delay_ms = 1.0;
    bool verbose = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-' && strcmp(argv[arg], "--") != 0; arg++) {
        if (strcmp(argv[arg], "-d") == 0 && arg + 1 < argc) {
            char* end;
            delay_ms = strtod(argv[++arg], &end);
            if (*end != '\0' || !(delay_ms >= 0) || delay_ms > 60000)
                usage();
        } else if (strcmp(argv[arg], "-v") == 0) {
            verbose = true;
        } else {
            usage();
        }
    }
    char** server_argv = argv + arg;
    int split = arg;
    while (split < argc && strcmp(argv[split], "--") != 0)
        split++;
    if (split == arg || split + 1 >= argc)
        usage();
    argv[split] = nullptr;
    char** client_argv = argv + split + 1;
    uint64_t delay_ns = (uint64_t)(delay_ms * 1e6 + 0.5);

    // Timers as exact as the kernel can make them: the default slack of
    // 50 us would be a tenth of a short delay.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    signal(SIGPIPE, SIG_IGN);
    // Signals arrive only inside ppoll, so none is lost between checks.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);

    int to_server[2], from_server[2], to_client[2], from_client[2];
    make_pipe(to_server);
    make_pipe(from_server);
    make_pipe(to_client);
    make_pipe(from_client);
    pid_t server = start_child(server_argv, to_server[0], from_server[1]);
    pid_t client = start_child(client_argv, to_client[0], from_client[1]);
    close(to_server[0]);
    close(from_server[1]);
    close(to_client[0]);
    close(from_client[1]);
    up.name = "client to server";
    up.ring = ring_up;
    up.from = from_client[0];
    up.to = to_server[1];
    down.name = "server to client";
    down.ring = ring_down;
    down.from = from_server[0];
    down.to = to_client[1];
    for (int fd : {up.from, up.to, down.from, down.to})
        set_nonblocking(fd);

    relay(delay_ns, server, client);

    int server_status = 0, client_status = 0;
    waitpid(server, &server_status, 0);
    waitpid(client, &client_status, 0);
    if (verbose) {
        for (const direction* d : {&up, &down})
            fprintf(stderr, "share_relay: %s: %llu bytes in %llu reads, %llu writes\n", d->name,
                    (unsigned long long)d->tail, (unsigned long long)d->reads,
                    (unsigned long long)d->writes);
        fprintf(stderr,
                "share_relay: %llu timed wake-ups, %.1f us late on average, %.1f us at most\n",
                (unsigned long long)wakes, wakes ? late_ns / 1e3 / (double)wakes : 0.0,
                max_late_ns / 1e3);
    }
    return WIFEXITED(client_status) ? WEXITSTATUS(client_status) : 1;
}
