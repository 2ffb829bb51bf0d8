"""A short soak of the real tray (bench/soak.py with small counts): after hundreds of reads,
roster reads, presence bursts and window cycles the tray and its web processes hold no more
descriptors and threads than before (the JavaScript engine's worker pools apart), and leave no
zombie and no child behind. Memory is the benchmark's to measure, not this test's."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import soak  # noqa: E402


class ShortSoak(unittest.TestCase):

    def test_nothing_piles_up(self):
        run = soak.Soak()
        self.addCleanup(run.close)

        def workload():
            self.assertEqual(run.local_reads(300), 0)
            self.assertEqual(run.roster_reads(50), 0)
            run.presence_bursts(5)
            run.window_cycles(10)

        # The warm-up is the measured workload itself, twice: what the engine opens once, on first
        # need, and keeps (WebKitGTK 2.52's web process: a timerfd, seen in the first and, in a
        # window process of its own, also in the second such round) is then in the baseline, and
        # what piles up shows as a third round's growth.
        workload()
        workload()
        before = run.settle(soak.SETTLE_S)
        workload()
        after = run.settle(soak.SETTLE_S, baseline=before)

        self.assertEqual(set(after), set(before), "the same processes")
        for process in before:
            with self.subTest(process):
                # A descriptor still in flight has had its time to close (settle's baseline):
                # one above the count now stays open.
                self.assertLessEqual(after[process]["fds"], before[process]["fds"],
                                     f'new: {soak.new_descriptors(before[process], after[process])}')
                # Idle pool threads have left by now; the engine's own worker pools are counted
                # apart (soak.ENGINE_POOLS) because they come and go with its work.
                self.assertLessEqual(after[process]["threads"], before[process]["threads"],
                                     f'{before[process]["thread_names"]} -> '
                                     f'{after[process]["thread_names"]}')
                self.assertEqual(after[process]["zombies"], 0)
                self.assertEqual([c for c in after[process]["children"]
                                  if not soak.own_child(c)], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
