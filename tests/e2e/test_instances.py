"""End to end: two copies of the real shell running at once for the same user, as during a
restart after an update (the new copy starts while the old one still runs). Both use the same
web-view data directory and the same window-state file. Each writes cookies and local-storage
items, the windows are placed apart, both quit, and a third copy shows what survived. The cases
pin down what is lost today, so that a change to the instance model shows in them."""

import json
import time

from harness import run_cases, wait_for
from test_window_state_geometry import StateFile, close, start

# Every load of the dashboard writes one cookie and one local-storage item named after a fresh
# id, and reports what it found before writing and what it sees a moment later.
DASHBOARD = """<!doctype html><meta charset=utf-8><title>Test dashboard</title><body><script>
const id = Math.random().toString(36).slice(2, 8);
const cookies = () => Object.fromEntries(document.cookie.split(';').map((c) => c.trim().split('='))
  .filter(([name]) => name));
const seen = () => ({cookies: cookies(), storage: {...localStorage}});
const before = seen();
let n = 0;
const write = () => {
  n += 1;
  // Each copy's own names, and one name that every copy writes: who wrote last survives.
  document.cookie = `c_${id}=${n}; max-age=86400; path=/`;
  document.cookie = `shared=${id}; max-age=86400; path=/`;
  localStorage.setItem(`s_${id}`, String(n));
  localStorage.setItem('shared', id);
};
write();
// Written once, at load: survives only if no other copy writes its own view over it.
document.cookie = `once_${id}=1; max-age=86400; path=/`;
localStorage.setItem(`once_${id}`, '1');
const report = (what) => fetch('/report', {method: 'POST', body: JSON.stringify({id, what, n, ...seen(),
  before})});
report('loaded');
addEventListener('storage', () => report('storage-event'));
// Each copy keeps writing while it runs, so the one that ends last wrote last.
setInterval(() => { write(); report('tick'); }, 200);
</script></body>"""


class Reports:
    """What the dashboards reported, read from the origin's request log."""

    def __init__(self, world):
        self.world = world

        def handler(request):
            # The origin has read the body into its log already.
            request.send_response(204)
            request.send_header("Content-Length", "0")
            request.end_headers()

        world.origin.add_handler("/report", handler)
        world.origin.add_page("/dashboard", DASHBOARD)

    @property
    def items(self):
        return [json.loads(body) for method, path, _, body in list(self.world.origin.requests)
                if method == "POST" and path == "/report"]

    def loaded(self):
        return [item for item in self.items if item["what"] == "loaded"]

    def latest(self, id):
        return [item for item in self.items if item["id"] == id][-1]

    def events(self, id):
        return [item for item in self.items if item["id"] == id and item["what"] == "storage-event"]


def start_copy(world, reports):
    count = len(reports.loaded())
    shell, window = start(world)
    wait_for(lambda: len(reports.loaded()) > count, timeout=20, what="the dashboard's report")
    return shell, window, reports.loaded()[-1]


def own_names(view, ids):
    return {kind: {k: v for k, v in names.items() if k == "shared" or any(k.endswith(i) for i in ids)}
            for kind, names in view.items() if kind in ("cookies", "storage")}


def run_two(world, quit_together):
    """Starts copy A, then copy B while A runs; places the windows apart; ends them (A first and
    B 1.5 s later, or both at once); starts a third copy. Returns what each saw and what survived."""
    reports = Reports(world)
    state = StateFile(world)
    first, first_window, a = start_copy(world, reports)
    first_window.place(100, 100, 900, 600)
    second, second_window, b = start_copy(world, reports)
    second_window.place(700, 300, 1000, 700)
    time.sleep(1.5)  # several writes of both pages
    ids = [a["id"], b["id"]]
    a_live, b_live = reports.latest(a["id"]), reports.latest(b["id"])
    if quit_together:
        world.close_window(first_window.id)
        world.close_window(second_window.id)
        assert first.wait(timeout=15) == 0 and second.wait(timeout=15) == 0, (first.stderr(), second.stderr())
        a_end, b_end = reports.latest(a["id"]), reports.latest(b["id"])
        after_first = None
    else:
        a_end = reports.latest(a["id"])
        assert close(world, first, first_window) == 0, first.stderr()
        after_first = state.read()["main"]
        time.sleep(1.5)  # the newer copy goes on writing after the older one ended
        b_end = reports.latest(b["id"])
        assert close(world, second, second_window) == 0, second.stderr()
    after_both = state.read()["main"]
    third, third_window, c = start_copy(world, reports)
    where = third_window.frame_position()
    assert close(world, third, third_window) == 0, third.stderr()
    findings = {
        "b_saw_at_start": own_names(b["before"], ids),
        "a_view_while_both_ran": own_names(a_live, ids),
        "b_view_while_both_ran": own_names(b_live, ids),
        "storage_events_seen_by_a": len(reports.events(a["id"])),
        "a_n_at_end": a_end["n"],
        "b_n_at_end": b_end["n"],
        "third_sees": own_names(c["before"], ids),
        "state_after_first": None if after_first is None else [after_first[k] for k in ("x", "y", "width", "height")],
        "state_after_both": [after_both[k] for k in ("x", "y", "width", "height")],
        "third_placed_at": list(where),
        "stderr": [first.stderr(), second.stderr(), third.stderr()],
    }
    print(json.dumps(findings), flush=True)
    return a["id"], b["id"], findings


def while_both_run_each_sees_only_what_was_there_at_its_start(findings, a, b):
    # B starts on what A had written by then, cookies and storage alike...
    assert f"c_{a}" in findings["b_saw_at_start"]["cookies"], findings
    assert f"s_{a}" in findings["b_saw_at_start"]["storage"], findings
    # ...but neither copy sees what the other writes while both run: each network process
    # keeps its own copy of the cookie jar and of local storage, and no storage event crosses.
    assert f"c_{b}" not in findings["a_view_while_both_ran"]["cookies"], findings
    assert f"s_{b}" not in findings["a_view_while_both_ran"]["storage"], findings
    assert findings["a_view_while_both_ran"]["storage"]["shared"] == a, findings
    assert findings["b_view_while_both_ran"]["storage"]["shared"] == b, findings
    assert findings["storage_events_seen_by_a"] == 0, findings
    assert not any(findings["stderr"]), findings


def restart_order_loses_the_new_copys_early_local_storage(world):
    # The restart after an update: the new copy starts while the old one runs, the old one
    # ends, the new one goes on. Cookies of both survive; the window-state file holds the
    # record of the copy that ended last, as it should; local storage loses what the new copy
    # wrote before the old one ended.
    a, b, findings = run_two(world, quit_together=False)
    while_both_run_each_sees_only_what_was_there_at_its_start(findings, a, b)
    seen = findings["third_sees"]
    # Cookies are kept one by one: every cookie of both copies is there, with its last value
    # (a copy may write once more between its last report and its end).
    def last(kind, name):
        return int(seen[kind].get(name, "-1"))

    assert last("cookies", f"c_{a}") >= findings["a_n_at_end"], findings
    assert last("cookies", f"c_{b}") >= findings["b_n_at_end"], findings
    assert seen["cookies"].get(f"once_{a}") == "1" and seen["cookies"].get(f"once_{b}") == "1", findings
    assert seen["cookies"]["shared"] == b, findings
    # Local storage is not: when the old copy ends it writes back its own view of the
    # origin's storage, and what the new copy wrote while both ran is gone from the disk.
    # Only what the new copy writes again after that survives. The old copy's own item is
    # there, though not always with its last value (some runs show an older one).
    assert seen["storage"].get(f"once_{a}") == "1", findings
    assert f"once_{b}" not in seen["storage"], findings
    assert f"s_{a}" in seen["storage"], findings
    assert last("storage", f"s_{b}") >= findings["b_n_at_end"], findings
    assert seen["storage"]["shared"] == b, findings
    assert findings["state_after_first"] == [100, 100, 900, 600], findings
    assert findings["state_after_both"] == [700, 300, 1000, 700], findings
    assert findings["third_placed_at"] == [700, 300], findings


def quitting_together_keeps_one_copys_local_storage(world):
    # Both copies end at the same moment. The window-state file is whole and holds one copy's
    # record (each writes its own in-memory state over the file when it ends). Cookies of both
    # survive. Local storage is a race between the two write-backs: mostly one copy's view is
    # kept whole and the other's is lost, but on a busy machine the kept storage has been seen
    # to mix items of both, one with an older value. What always holds: the storage reads back,
    # its "shared" item is one copy's, and every counter it keeps is one that copy reached.
    a, b, findings = run_two(world, quit_together=True)
    while_both_run_each_sees_only_what_was_there_at_its_start(findings, a, b)
    seen = findings["third_sees"]
    for copy in (a, b):
        assert seen["cookies"].get(f"once_{copy}") == "1" and f"c_{copy}" in seen["cookies"], findings
    kept = seen["storage"]["shared"]
    assert kept in (a, b), findings
    assert f"once_{kept}" in seen["storage"] or f"s_{kept}" in seen["storage"], findings
    for copy, reached in ((a, findings["a_n_at_end"]), (b, findings["b_n_at_end"])):
        if f"s_{copy}" in seen["storage"]:
            assert 0 < int(seen["storage"][f"s_{copy}"]) <= reached + 1, findings
    assert findings["state_after_both"] in ([100, 100, 900, 600], [700, 300, 1000, 700]), findings
    assert findings["third_placed_at"] == findings["state_after_both"][:2], findings


run_cases([restart_order_loses_the_new_copys_early_local_storage, quitting_together_keeps_one_copys_local_storage])
