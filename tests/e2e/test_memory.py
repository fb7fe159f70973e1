"""Window test: delivering events to a listening page does not make the Hub's own process grow.

The page emits events one at a time, so every event travels in a delivery of its own (the most
deliveries per event), each with a payload of a kibibyte, so that anything a delivery leaves behind
that holds its text costs several kibibytes. After a warm-up the Hub process's resident memory is
sampled every few thousand events; the growth over 18,000 deliveries must stay far below what a lost
copy of each delivery adds, yet well above the noise of a loaded machine.
"""
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from hubwindow import ON_WINDOWS, Hub, Site, exit_unless_runnable  # noqa: E402

WARMUP = 2000
TOTAL = 20000
SAMPLE_EVERY = 2000
# A fault that keeps what a delivery was built from (its text, or the arguments made from it) adds over
# 20 MiB here; one that keeps some 250 bytes per delivery whatever its size adds over 4 MiB. The steady
# process moves by well under a MiB either way (allocator and cache noise), also on a loaded machine.
GROWTH_LIMIT_KIB = 4096

PAGE = r"""<!doctype html><title>events</title><script>
const hub = window.__HUB__;
const WARMUP = %d, TOTAL = %d, EVERY = %d;
(async () => {
  let seen = 0, bytes = 0;
  await hub.listen('memory-probe', (e) => { seen++; bytes += e.payload.pad.length; });
  const pad = 'p'.repeat(1024);
  for (let i = 1; i <= TOTAL; i++) {
    await hub.emit('memory-probe', { i, pad });
    if (i >= WARMUP && i %% EVERY === 0) {
      // Every event so far has reached the listener before the sample is taken.
      while (seen < i) await new Promise((r) => setTimeout(r, 5));
      await fetch(`/sample?events=${i}&seen=${seen}&bytes=${bytes}`, { cache: 'no-store' });
    }
  }
})();
</script>"""


@unittest.skipIf(ON_WINDOWS, 'reads the resident memory from /proc: Linux only')
class EventDeliveryMemory(unittest.TestCase):
    def test_resident_memory_stays_flat_over_many_deliveries(self):
        samples = []  # (events emitted, events seen, payload bytes seen, resident KiB)
        hub = Hub()

        def sample(address):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)
            samples.append((int(query['events'][0]), int(query['seen'][0]), int(query['bytes'][0]),
                            hub.resident_kib()))
            return (200, 'text/plain', 'ok')

        pages = {
            '/hub': (200, 'text/html', PAGE % (WARMUP, TOTAL, SAMPLE_EVERY)),
            '/_app/version.json': (200, 'application/json', '{}'),
            '/sample': sample,
        }
        expected = (TOTAL - WARMUP) // SAMPLE_EVERY + 1
        with Site(pages) as site, hub:
            deadline = time.monotonic() + 240
            while len(samples) < expected:
                self.assertIsNone(hub.process.poll(), 'the Hub ended')
                if time.monotonic() > deadline:
                    self.fail(f'{len(samples)} of {expected} samples; last requests: {site.requests[-3:]}')
                time.sleep(0.2)
        events, seen, payload, last = samples[-1]
        self.assertEqual((events, seen, payload), (TOTAL, TOTAL, TOTAL * 1024))
        baseline = samples[0][3]
        series = ' '.join(str(s[3]) for s in samples)
        self.assertLess(last - baseline, GROWTH_LIMIT_KIB,
                        f'the Hub grew by {last - baseline} KiB over {TOTAL - WARMUP} deliveries '
                        f'(resident KiB every {SAMPLE_EVERY} events: {series})')


if __name__ == '__main__':
    exit_unless_runnable()
    unittest.main()
