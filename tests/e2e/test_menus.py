"""Window tests of menus and tray icons: a context menu clicked with the pointer, a tray icon seen by a
StatusNotifierWatcher on the Hub's private session bus, and the page's objects freed when it navigates."""
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hubwindow import Hub, Site, display, exit_unless_runnable, screenshot  # noqa: E402

COMMON = r"""
const hub = window.__HUB__;
const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
const report = (path, value) => fetch(path, { method: 'POST', body: JSON.stringify(value) });
"""

MENU_COMMANDS = ['append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new', 'popup',
                 'prepend', 'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu', 'set_as_help_menu_for_nsapp',
                 'set_as_window_menu', 'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon',
                 'set_text', 'text']
TRAY_COMMANDS = ['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_icon_as_template', 'set_icon_with_as_template',
                 'set_menu', 'set_show_menu_on_left_click', 'set_temp_dir_path', 'set_title', 'set_tooltip',
                 'set_visible']

CONTEXT_PAGE = r"""<!doctype html><body style="margin:0;background:#ffffff"><script>""" + COMMON + r"""
(async () => {
  // Every granted menu and tray command is there: with no arguments each answers, none is "not found".
  const walked = {};
  for (const name of COMMANDS) walked[name] = await settle(hub.invoke(name, {}));
  await report('/walked', walked);
  await hub.listen('menu-event', async (e) => {
    await report('/clicked', e.payload);
    // Then a menu bar: it takes its room from the webview.
    const before = await hub.invoke('plugin:window|inner_size');
    const bar = await hub.invoke('plugin:menu|create_default');
    const first = await settle(hub.invoke('plugin:menu|set_as_window_menu', { rid: bar.rid }));
    const again = await settle(hub.invoke('plugin:menu|set_as_app_menu', { rid: bar.rid }));
    await new Promise((r) => setTimeout(r, 500));
    const after = await hub.invoke('plugin:window|inner_size');
    await report('/menubar', { before, after, first, again });
  });
  const menu = await hub.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
    { kind: 'MenuItem', id: 'first', text: 'First' },
    { kind: 'MenuItem', id: 'second', text: 'Second', accelerator: 'CmdOrCtrl+D' },
  ] } });
  // Let the window settle before the menu takes the pointer.
  await new Promise((r) => setTimeout(r, 500));
  const popped = await settle(hub.invoke('plugin:menu|popup', { rid: menu.rid, at: { x: 100, y: 100 } }));
  await report('/popped', { popped, rid: menu.rid });
})();
</script></body>""".replace('COMMANDS', json.dumps(
    [f'plugin:menu|{c}' for c in MENU_COMMANDS] + [f'plugin:tray|{c}' for c in TRAY_COMMANDS]))


class ContextMenu(unittest.TestCase):
    def test_a_clicked_item_reaches_the_page(self):
        pages = {'/hub': (200, 'text/html', CONTEXT_PAGE), '/_app/version.json': (200, 'application/json', '{}')}
        with Site(pages) as site, Hub() as hub:
            walked = site.report('/walked', timeout=60)
            self.assertEqual(len(walked), 34)
            for name, answer in walked.items():
                self.assertNotIn('not found', json.dumps(answer), name)
                self.assertNotIn('not allowed', json.dumps(answer), name)
            # Without arguments: what has none to read answers, the rest say which one is missing.
            self.assertEqual(walked['plugin:menu|set_as_help_menu_for_nsapp'], {'error': 'not supported on this platform'})
            self.assertEqual(walked['plugin:tray|get_by_id'],
                             {'error': 'invalid args `id` for command `get_by_id`: expected a string'})
            self.assertEqual(walked['plugin:menu|create_default']['ok']['kind'], 'Menu')
            popped = site.report('/popped', timeout=60)
            self.assertEqual(popped['popped'], {'ok': None})
            time.sleep(0.5)
            # The menu opens at (100, 100) of the view; the window's content starts at its origin.
            window = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Corvane$'],
                                    env=hub.env, capture_output=True, text=True).stdout.split()
            self.assertTrue(window, 'no main window found')
            geometry = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', window[0]], env=hub.env,
                                      capture_output=True, text=True, check=True).stdout
            where = dict(line.split('=', 1) for line in geometry.split())
            x, y = int(where['X']) + 100 + 30, int(where['Y']) + 100 + 14
            subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'sleep', '0.3', 'click', '1'], env=hub.env,
                           check=True)
            try:
                clicked = site.report('/clicked', timeout=10)
            except AssertionError:
                screenshot(os.path.join(os.environ.get('HUB_E2E_ARTIFACTS', '/tmp'), 'context-menu.png'))
                raise
            self.assertEqual(clicked, {'id': 'first', 'rid': clicked['rid']})
            bar = site.report('/menubar', timeout=20)
            self.assertEqual(bar['first'], {'ok': None})
            self.assertEqual(bar['again'], {'ok': None})  # the same menu: nothing replaced
            self.assertEqual(bar['after']['width'], bar['before']['width'])
            self.assertLess(bar['after']['height'], bar['before']['height'])
            # GTK had an event to take the pointer grab from (it warns on every popup without one).
            with open(os.path.join(hub.home, 'hub.log'), 'rb') as log:
                self.assertNotIn(b'no trigger event for menu popup', log.read())


TRAY_PAGE = r"""<!doctype html><body><script>""" + COMMON + r"""
(async () => {
  const events = [];
  await hub.listen('menu-event', (e) => events.push(['menu', e.payload.id]));
  await hub.listen('tray-event', (e) => events.push(['tray', e.payload.id, e.payload.type, e.payload.button]));
  const menu = await hub.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
    { kind: 'MenuItem', id: 'open', text: 'Open_Hub' },
    { kind: 'Check', id: 'pin', text: 'Pin', checked: true },
    { kind: 'Predefined', item: 'Separator' },
    { kind: 'Submenu', text: 'More', items: [{ kind: 'MenuItem', id: 'about', text: 'About', enabled: false }] },
  ] } });
  // A 2x2 icon: red, green, blue and see-through white.
  const icon = await hub.invoke('plugin:image|new',
    { width: 2, height: 2, rgba: [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0] });
  const tray = await hub.invoke('plugin:tray|new',
    { options: { id: 'hub', title: 'Corvane', tooltip: 'Corvane Hub', menu: menu.rid, icon } });
  const pin = await hub.invoke('plugin:menu|get', { rid: menu.rid, id: 'pin' });
  await report('/ready', { tray });
  const until = Date.now() + 30000;
  while (events.length < 3 && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  const pinned = await hub.invoke('plugin:menu|is_checked', { rid: pin.rid });
  await report('/events', { events, pinned });
  location.href = '/second?rid=' + menu.rid + '&tray=' + tray.rid;
})();
</script></body>"""

SECOND_PAGE = r"""<!doctype html><body><script>""" + COMMON + r"""
(async () => {
  const query = new URLSearchParams(location.search);
  const rid = Number(query.get('rid'));
  await report('/second', {
    items: await settle(hub.invoke('plugin:menu|items', { rid })),
    tray: await settle(hub.invoke('plugin:tray|set_title', { rid: Number(query.get('tray')), title: 'x' })),
    byId: await settle(hub.invoke('plugin:tray|get_by_id', { id: 'hub' })),
  });
})();
</script></body>"""


class Watcher:
    """The StatusNotifierWatcher peer (sni_watcher.py) on the Hub's session bus."""

    def __init__(self, env):
        self.process = subprocess.Popen(['/usr/bin/python3', os.path.join(os.path.dirname(__file__), 'sni_watcher.py')],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))

    def next(self, key, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                continue
            if 'error' in line:
                raise AssertionError('watcher: ' + line['error'])
            if key in line:
                return line
        raise AssertionError(f'the watcher saw no {key!r} within {timeout} s')

    def send(self, command):
        self.process.stdin.write(command + '\n')
        self.process.stdin.flush()

    def close(self):
        self.process.kill()
        self.process.wait()


class TrayIcon(unittest.TestCase):
    def test_the_watcher_sees_the_icon_and_clicks_reach_the_page(self):
        pages = {
            '/hub': (200, 'text/html', TRAY_PAGE),
            '/second': (200, 'text/html', SECOND_PAGE),
            '/_app/version.json': (200, 'application/json', '{}'),
        }
        with Site(pages) as site, Hub() as hub:
            ready = site.report('/ready', timeout=60)
            self.assertEqual(ready['tray']['id'], 'hub')
            # The watcher starts after the icon: the icon registers when it appears.
            watcher = Watcher(hub.env)
            try:
                item = watcher.next('registered')
                self.assertEqual(item['title'], 'Corvane')
                self.assertEqual(item['tooltip'], 'Corvane Hub')
                self.assertEqual(item['status'], 'Active')
                # ARGB in network order: the first pixel is 255, 255, 0, 0.
                self.assertEqual(item['pixmaps'], [[2, 2, 16, [255, 255, 0, 0]]])
                self.assertEqual([(e['label'], e['type'], e['enabled'], e['toggle'], e['children'])
                                  for e in item['menu']],
                                 [('Open__Hub', 'standard', True, None, 0), ('Pin', 'standard', True, 1, 0),
                                  (None, 'separator', True, None, 0), ('More', 'standard', True, None, 1),
                                  ('About', 'standard', False, None, 0)])
                watcher.send('click Open__Hub')
                watcher.next('clicked')
                watcher.send('click Pin')
                watcher.next('clicked')
                watcher.send('activate 7 9')
                watcher.next('activated')
                out = site.report('/events', timeout=30)
                self.assertEqual(out['events'], [['menu', 'open'], ['menu', 'pin'], ['tray', 'hub', 'Click', 'Left']])
                self.assertFalse(out['pinned'])  # the click took the check mark off

                # The next page finds nothing of the page before, and the icon has left the bus.
                second = site.report('/second', timeout=30)
                self.assertEqual(watcher.next('vanished')['vanished'], item['registered'])
                self.assertIn('belongs to another page', second['items'].get('error', ''), second)
                self.assertIn('belongs to another page', second['tray'].get('error', ''), second)
                self.assertEqual(second['byId'], {'ok': None})
            finally:
                watcher.close()


BOUNDS_PAGE = r"""<!doctype html><body><script>""" + COMMON + r"""
(async () => {
  const icon = await hub.invoke('plugin:image|new',
    { width: 2, height: 2, rgba: [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0] });
  // A menu as deep as menus go: fifteen submenus below it, and an item in the last.
  let node = { kind: 'MenuItem', id: 'leaf', text: 'Leaf' };
  for (let i = 15; i >= 1; i--) node = { kind: 'Submenu', id: 'L' + i, text: 'L' + i, items: [node] };
  const menu = await hub.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
    { kind: 'Icon', id: 'pic', text: 'Pic', icon }, node] } });
  const last = await hub.invoke('plugin:menu|get', { rid: menu.rid, id: 'L15' });
  const tooDeep = await settle(hub.invoke('plugin:menu|append', { rid: last.rid, items: [
    { kind: 'Submenu', text: 'L16', items: [{ kind: 'MenuItem', text: 'Lower' }] }] }));
  const tray = await hub.invoke('plugin:tray|new', { options: { id: 'deep', menu: menu.rid, icon } });
  await report('/deep', { tray, menu: menu.rid, tooDeep });
  // The next object has the next id: the test takes the bus name its icon would own first.
  await fetch('/take?rid=' + (tray.rid + 1));
  const second = await settle(hub.invoke('plugin:tray|new', { options: { id: 'second' } }));
  const found = await hub.invoke('plugin:tray|get_by_id', { id: 'second' });
  await report('/second-tray', { second, found });
})();
</script></body>"""


class TrayBounds(unittest.TestCase):
    def test_a_deep_menu_shows_repeated_ids_cost_once_and_a_taken_name_fails(self):
        taken = threading.Event()
        wanted = queue.Queue()

        def take(address):
            wanted.put(int(address.split('rid=', 1)[1]))
            taken.wait(30)
            return (200, 'text/plain', 'ok')

        pages = {'/hub': (200, 'text/html', BOUNDS_PAGE), '/take': take,
                 '/_app/version.json': (200, 'application/json', '{}')}
        with Site(pages) as site, Hub() as hub:
            deep = site.report('/deep', timeout=60)
            self.assertEqual(deep['tooDeep'],
                             {'error': f"menu {deep['menu']} would nest submenus more than 16 deep"})
            watcher = Watcher(hub.env)
            try:
                item = watcher.next('registered')
                # GetLayout answers the whole menu: the icon item, fifteen submenus and the last item.
                labels = [e['label'] for e in item['menu']]
                self.assertEqual(labels, ['Pic'] + [f'L{i}' for i in range(1, 16)] + ['Leaf'])
                # One id asked for 100000 times is answered once.
                watcher.send('group Pic 100000')
                group = watcher.next('group')
                self.assertEqual(group['group'], 1)
                self.assertGreater(group['icon'], 0)

                prefix = item['registered'].rsplit('-', 1)[0]
                name = f'{prefix}-{wanted.get(timeout=30)}'
                watcher.send('own ' + name)
                watcher.next('owned')
                taken.set()
                second = site.report('/second-tray', timeout=30)
                self.assertEqual(second['second'],
                                 {'error': f'cannot show a tray icon: the bus name {name} is taken'})
                self.assertIsNone(second['found'])
            finally:
                taken.set()
                watcher.close()


if __name__ == '__main__':
    exit_unless_runnable()
    unittest.main()
