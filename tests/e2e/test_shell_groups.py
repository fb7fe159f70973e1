"""Window tests of the shell's command groups: every granted command answers, and the resource table
belongs to the page that filled it."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hubwindow import ON_WINDOWS, Hub, Site, exit_unless_runnable  # noqa: E402

CONFIG_DIR = os.path.join(os.path.dirname(__file__), '..', '..', 'config')
sys.path.insert(0, CONFIG_DIR)
import gen_permissions  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(__file__), '..', 'plugins', 'fixtures')

# Groups whose commands are not built yet and still answer "Command ... not found". Every group is
# built: the test requires every granted command to answer.
NOT_YET_BUILT = set()


def granted_commands():
    """The granted command names, expanded from config/permissions.json as the build does."""
    with open(os.path.join(CONFIG_DIR, 'permissions.json'), encoding='utf-8') as f:
        data = json.load(f)
    out = []
    for permission in data['grant']['permissions']:
        for command in gen_permissions.expand(data['catalogues'], permission):
            if command not in out:
                out.append(command)
    return sorted(out)


# Commands whose call changes the window: called twice, so it ends as it began.
TOGGLES = {'plugin:window|internal_toggle_maximize', 'plugin:webview|internal_toggle_devtools'}
# Commands that must not run here (they would start or end something), with arguments they refuse.
GUARDED = {
    'plugin:shell|open': {'path': 5},
    'plugin:updater|install': {'token': 5},
    'plugin:updater|download_and_install': {'token': 5},
    'plugin:updater|download': {'token': 5},
    'plugin:updater|check': {'token': 5},
}

HUB_PAGE = r"""<!doctype html><html><body><script>
const hub = window.__HUB__;
const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
const COMMANDS = %(commands)s;
const TOGGLES = %(toggles)s;
const GUARDED = %(guarded)s;
const PNG = %(png)s;
async function run() {
  const out = { answers: {} };
  for (const command of COMMANDS) {
    const args = GUARDED[command] || {};
    out.answers[command] = await settle(hub.invoke(command, args));
    if (TOGGLES.includes(command)) await settle(hub.invoke(command, args));
  }
  // The groups do what they say through the real window.
  const rid = (await settle(hub.invoke('plugin:image|from_bytes', { bytes: PNG }))).ok;
  out.size = await settle(hub.invoke('plugin:image|size', { rid }));
  out.rgbaHead = await settle(hub.invoke('plugin:image|rgba', { rid }).then((a) => a.slice(4, 8)));
  const raw = (await settle(hub.invoke('plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }))).ok;
  out.closed = await settle(hub.invoke('plugin:resources|close', { rid: raw }));
  out.closedAgain = await settle(hub.invoke('plugin:resources|close', { rid: raw }));
  out.badImage = await settle(hub.invoke('plugin:image|from_bytes', { bytes: PNG.slice(0, 40) }));
  out.join = await settle(hub.invoke('plugin:path|join', { paths: ['a', 'b', '../c.txt'] }));
  out.appData = await settle(hub.invoke('plugin:path|resolve_directory', { directory: 'appData', path: 'x' }));
  out.unknownDir = await settle(hub.invoke('plugin:path|resolve_directory', { directory: 'nowhere' }));
  const seen = [];
  await hub.listen('app-demo', (e) => seen.push(e.payload));
  const id = (await settle(hub.invoke('plugin:app|register_listener', { event: 'app-demo' }))).ok;
  out.wrongRemove = await settle(hub.invoke('plugin:app|remove_listener', { event: 'other', id }));
  out.remove = await settle(hub.invoke('plugin:app|remove_listener', { event: 'app-demo', id }));
  await hub.emit('app-demo', 7);
  for (let i = 0; i < 100 && seen.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  out.seen = seen;
  out.rid = rid;
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  location.href = '/hub-next?rid=' + rid;
}
run();
</script></body></html>"""

# The next page of the same site: the previous page's image id is refused, its own ids work.
NEXT_PAGE = r"""<!doctype html><html><body><script>
const hub = window.__HUB__;
const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
(async () => {
  const rid = Number(new URLSearchParams(location.search).get('rid'));
  const out = {};
  out.size = await settle(hub.invoke('plugin:image|size', { rid }));
  out.close = await settle(hub.invoke('plugin:resources|close', { rid }));
  const own = (await settle(hub.invoke('plugin:image|new', { rgba: [1, 2, 3, 4], width: 1, height: 1 }))).ok;
  out.own = await settle(hub.invoke('plugin:image|size', { rid: own }));
  out.ownAfterOld = own > rid;
  await fetch('/report-next', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>"""


class ShellGroups(unittest.TestCase):
    def test_every_granted_command_answers_and_resources_stay_with_their_page(self):
        commands = granted_commands()
        self.assertEqual(len(commands), 97)
        with open(os.path.join(FIXTURES, 'rgba8.png'), 'rb') as f:
            png = list(f.read())
        page = HUB_PAGE % {'commands': json.dumps(commands), 'toggles': json.dumps(sorted(TOGGLES)),
                           'guarded': json.dumps(GUARDED), 'png': json.dumps(png)}
        pages = {
            '/hub': (200, 'text/html', page),
            '/hub-next': (200, 'text/html', NEXT_PAGE),
            '/_app/version.json': (200, 'application/json', '{}'),
        }
        with Site(pages) as site, Hub() as hub:
            out = site.report('/report', timeout=90)
            missing = sorted(c for c, answer in out['answers'].items()
                             if answer.get('error') == f'Command {c} not found')
            expected_missing = sorted(c for c in commands if c.split(':', 1)[1].split('|')[0] in NOT_YET_BUILT)
            self.assertEqual(missing, expected_missing)
            refused = sorted(c for c, answer in out['answers'].items() if 'not allowed by ACL' in str(answer))
            self.assertEqual(refused, [])

            self.assertEqual(out['size'], {'ok': {'width': 5, 'height': 3}})
            self.assertEqual(out['rgbaHead'], {'ok': [16, 0, 8, 255]})
            self.assertEqual(out['closed'], {'ok': None})
            self.assertRegex(out['closedAgain']['error'], r'^resource \d+ not found$')
            self.assertEqual(out['badImage'], {'error': 'truncated PNG image'})
            sep = '\\' if ON_WINDOWS else '/'
            self.assertEqual(out['join'], {'ok': f'a{sep}c.txt'})
            if not ON_WINDOWS:
                self.assertEqual(out['appData'], {'ok': os.path.join(hub.env['XDG_CONFIG_HOME'], 'com.corvane.hub', 'x')})
            self.assertEqual(out['unknownDir'], {'error': 'unknown directory nowhere'})
            self.assertRegex(out['wrongRemove']['error'], r'^no listener \d+ for event other$')
            self.assertEqual(out['remove'], {'ok': None})
            self.assertEqual(out['seen'], [7])  # the hub.listen handler still gets it

            # The next page (same site, a new document) cannot use or close the previous page's image.
            following = site.report('/report-next', timeout=30)
            old = out['rid']
            self.assertEqual(following['size'], {'error': f'resource {old} belongs to another page'})
            self.assertEqual(following['close'], {'error': f'resource {old} belongs to another page'})
            self.assertEqual(following['own'], {'ok': {'width': 1, 'height': 1}})
            self.assertTrue(following['ownAfterOld'])


if __name__ == '__main__':
    exit_unless_runnable()
    unittest.main()
