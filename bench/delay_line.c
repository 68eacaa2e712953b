/*
 * A delay line between two TUN interfaces, for measuring uploads over a link
 * like a home Wi-Fi where the kernel has no netem: each packet read from one
 * interface is held for the delay and then written to the other, unless it is
 * dropped at the given rate. The rate itself is shaped outside, by a tbf
 * queue on each interface.
 *
 * Usage: sorvik_delay_line NAME_A NAME_B DELAY_US LOSS_PERCENT [SEED]
 *
 * Creates both interfaces (non-persistent: they go when this process ends),
 * prints "ready" once they exist, so the caller can move each into its own
 * network namespace and give it addresses, and runs until SIGINT or SIGTERM.
 * Then it prints one line of counts: packets passed, dropped at the given
 * rate, and dropped because the line was full.
 *
 * One thread serves both directions, so the packets of each leave in the
 * order they came and the line needs no locks.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

/* Larger than any packet on the 1500-byte link the benchmark sets up. */
enum { packet_limit = 2048 };
/* Packets held per direction. At 400 Mbit/s a 1 ms delay holds about 35
   full-size packets; the rest is room for bursts the shaper lets through. */
enum { held_limit = 4096 };
/* Packets read from one side in a row before the other side gets its turn. */
enum { batch_limit = 64 };

struct held_packet {
  uint64_t due_ns;
  uint16_t length;
  unsigned char bytes[packet_limit];
};

struct direction {
  int from;
  int to;
  struct held_packet* ring;
  size_t head;
  size_t count;
  uint64_t passed;
  uint64_t lost;
  uint64_t overflowed;
};

static volatile sig_atomic_t stopping = 0;

static void on_signal(int number) {
  (void)number;
  stopping = 1;
}

static uint64_t now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* xorshift64*: the drops need only to be spread evenly and repeatable by seed. */
static uint64_t random_state = 0x9e3779b97f4a7c15u;

static uint64_t next_random(void) {
  random_state ^= random_state >> 12;
  random_state ^= random_state << 25;
  random_state ^= random_state >> 27;
  return random_state * 0x2545f4914f6cdd1du;
}

static int open_tun(const char* name) {
  int descriptor = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    perror("open /dev/net/tun");
    return -1;
  }
  struct ifreq request;
  memset(&request, 0, sizeof request);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (strlen(name) >= sizeof request.ifr_name) {
    fprintf(stderr, "interface name too long: %s\n", name);
    close(descriptor);
    return -1;
  }
  strcpy(request.ifr_name, name);
  if (ioctl(descriptor, TUNSETIFF, &request) < 0) {
    perror("TUNSETIFF");
    close(descriptor);
    return -1;
  }
  return descriptor;
}

/* Reads what one side has waiting, up to a batch, and holds it or drops it. */
static void take_in(struct direction* line, uint64_t delay_ns, uint64_t loss_threshold) {
  for (int taken = 0; taken < batch_limit; taken++) {
    if (line->count == held_limit) {
      /* Full: read and drop, as a queue that overflows does. */
      unsigned char spill[packet_limit];
      if (read(line->from, spill, sizeof spill) <= 0) return;
      line->overflowed++;
      continue;
    }
    struct held_packet* slot = &line->ring[(line->head + line->count) % held_limit];
    ssize_t length = read(line->from, slot->bytes, sizeof slot->bytes);
    if (length <= 0) return;
    if (loss_threshold != 0 && next_random() < loss_threshold) {
      line->lost++;
      continue;
    }
    slot->length = (uint16_t)length;
    slot->due_ns = now_ns() + delay_ns;
    line->count++;
  }
}

/* Writes every held packet whose time has come; returns when the next is due (0 for none). */
static uint64_t let_out(struct direction* line, uint64_t now) {
  while (line->count > 0) {
    struct held_packet* slot = &line->ring[line->head];
    if (slot->due_ns > now) return slot->due_ns;
    /* A full interface queue on the far side drops the packet, as a link would. */
    if (write(line->to, slot->bytes, slot->length) == (ssize_t)slot->length)
      line->passed++;
    else
      line->overflowed++;
    line->head = (line->head + 1) % held_limit;
    line->count--;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s NAME_A NAME_B DELAY_US LOSS_PERCENT [SEED]\n", argv[0]);
    return 2;
  }
  const uint64_t delay_ns = strtoull(argv[3], NULL, 10) * 1000u;
  const double loss_percent = strtod(argv[4], NULL);
  if (loss_percent < 0 || loss_percent >= 100) {
    fprintf(stderr, "loss must be at least 0 and below 100 percent\n");
    return 2;
  }
  const uint64_t loss_threshold = (uint64_t)(loss_percent / 100.0 * 18446744073709551615.0);
  if (argc > 5) random_state = strtoull(argv[5], NULL, 10) | 1u;
  /* Timers wake within a microsecond, not the default 50: the delay is short. */
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  int side_a = open_tun(argv[1]);
  int side_b = open_tun(argv[2]);
  struct held_packet* ring_a = calloc(held_limit, sizeof *ring_a);
  struct held_packet* ring_b = calloc(held_limit, sizeof *ring_b);
  if (side_a < 0 || side_b < 0 || !ring_a || !ring_b) return 1;
  struct direction lines[2] = {
      {.from = side_a, .to = side_b, .ring = ring_a},
      {.from = side_b, .to = side_a, .ring = ring_b},
  };
  printf("ready\n");
  fflush(stdout);

  while (!stopping) {
    uint64_t now = now_ns();
    uint64_t next_due = 0;
    for (int index = 0; index < 2; index++) {
      uint64_t due = let_out(&lines[index], now);
      if (due != 0 && (next_due == 0 || due < next_due)) next_due = due;
    }
    struct pollfd waiting[2] = {{.fd = side_a, .events = POLLIN}, {.fd = side_b, .events = POLLIN}};
    struct timespec timeout = {.tv_sec = 0, .tv_nsec = 100000000};
    if (next_due != 0) {
      uint64_t wait_ns = next_due > now ? next_due - now : 0;
      timeout.tv_sec = (time_t)(wait_ns / 1000000000u);
      timeout.tv_nsec = (long)(wait_ns % 1000000000u);
    }
    int ready = ppoll(waiting, 2, &timeout, NULL);
    if (ready < 0) {
      if (errno == EINTR) continue;
      perror("ppoll");
      return 1;
    }
    for (int index = 0; index < 2; index++) {
      if (waiting[index].revents & POLLIN) take_in(&lines[index], delay_ns, loss_threshold);
    }
  }
  printf("passed %llu %llu lost %llu %llu overflowed %llu %llu\n", (unsigned long long)lines[0].passed,
         (unsigned long long)lines[1].passed, (unsigned long long)lines[0].lost, (unsigned long long)lines[1].lost,
         (unsigned long long)lines[0].overflowed, (unsigned long long)lines[1].overflowed);
  free(ring_a);
  free(ring_b);
  close(side_a);
  close(side_b);
  return 0;
}
