// Groups, the home page's sessions dashboard and presence, against the stand-in service.
import { join } from 'node:path';
import { expect, FakeCore, resultsDir, signIn, test } from '../fixtures.mjs';
import { continueLocally } from '../local-mode.mjs';

const rowTitles = (page) => page.locator('.session-row .session-title');
const row = (page, title) => page.locator('.session-row', { hasText: title });
const dashTitle = (page) => page.getByRole('heading', { level: 1 });
const dashMeta = (page) => page.locator('.dash-meta');
const eyebrow = (page) => page.locator('.dash-head .eyebrow');
const summary = (page) => page.locator('.dash-summary');
const newSession = (page) => page.getByRole('button', { name: /^\+ New / });
const filter = (page, label) => page.getByRole('group', { name: /^Filter / }).getByRole('button', { name: label, exact: true });
const trigger = (page) => page.locator('button[aria-haspopup=menu]');
const menu = (page) => page.getByRole('menu');
const groupRows = (page) => menu(page).getByRole('menuitemradio');
const newRosterDialog = (page) => page.getByRole('dialog', { name: 'New roster' });
const sessionSheet = (page) => page.getByRole('dialog', { name: /^New / });
const deleteSheet = (page) => page.getByRole('alertdialog', { name: /^Delete / });
const activeGroup = (page) => page.evaluate(() => localStorage.getItem('tarvio:active-group'));

/** The start of tomorrow's evening as a datetime-local field takes it. */
function tomorrowEvening() {
  const tomorrow = new Date(Date.now() + 86_400_000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${tomorrow.getFullYear()}-${pad(tomorrow.getMonth() + 1)}-${pad(tomorrow.getDate())}T20:30`;
}

/** Fills in the new-session sheet with a title and a start and sends it. */
async function createSession(page, title, startsAt) {
  await newSession(page).click();
  await sessionSheet(page).getByLabel('Title').fill(title);
  await sessionSheet(page).getByLabel('Starts at').fill(startsAt);
  await sessionSheet(page)
    .getByRole('button', { name: /^Create / })
    .click();
}

/** Deletes a session through its row's button and the sheet that asks. */
async function deleteSession(page, title) {
  await row(page, title).hover();
  await row(page, title)
    .getByRole('button', { name: /^Delete / })
    .click();
  await deleteSheet(page)
    .getByRole('button', { name: /^Delete / })
    .click();
  await expect(deleteSheet(page)).toHaveCount(0);
}

// Every test of the file starts from the seeded groups and leaves them so for the other files.
test.beforeEach(({ service }) => service.control.resetGroups());
test.afterEach(({ service }) => service.control.resetGroups());

test.describe('local mode', () => {
  let page, problems, requestsBefore, control;
  test.beforeEach(async ({ open, service, site }) => {
    control = service.control;
    requestsBefore = control.requests.length;
    ({ page, problems } = await open(new FakeCore(), '/login'));
    await continueLocally(page, site.url);
    await expect(rowTitles(page).first()).toBeVisible();
  });
  test.afterEach(() => {
    expect(control.requests.length, 'local mode sent nothing to the service').toBe(requestsBefore);
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('the home page shows the local group and its night in progress, with no switcher', async () => {
    await expect(dashTitle(page)).toHaveText('Local Static');
    await expect(dashMeta(page)).toHaveText("1 member · you're the owner");
    await expect(eyebrow(page)).toHaveText(/^Static · /);
    await expect(summary(page)).toHaveText('1 raid night · 1 in progress');
    await expect(row(page, 'Today Raid Night').locator('.progress-chip')).toHaveText('IN PROGRESS');
    await expect(page.locator('.switcher, .switcher-trigger')).toHaveCount(0);
    await page.screenshot({ path: join(resultsDir, 'groups-local-home.png') });
  });

  test('a blank title is refused and creates nothing', async () => {
    await newSession(page).click();
    await sessionSheet(page).getByLabel('Title').fill('  ');
    await sessionSheet(page)
      .getByRole('button', { name: /^Create / })
      .click();
    await expect(sessionSheet(page).getByRole('alert')).toHaveText('Title is required');
    await expect(rowTitles(page)).toHaveText(['Today Raid Night']);
    await page.screenshot({ path: join(resultsDir, 'groups-new-session.png') });
  });

  test('a session for tomorrow is filed under UPCOMING, and a deleted one stays deleted', async ({ site }) => {
    await createSession(page, 'Tomorrow prog', tomorrowEvening());
    await expect(page).toHaveURL(/\/static\/[^/]+\/session\//);
    await page.goto(site.url + '/');
    await filter(page, 'UPCOMING').click();
    await expect(rowTitles(page)).toHaveText(['Tomorrow prog']);
    await filter(page, 'ALL').click();
    await deleteSession(page, 'Tomorrow prog');
    await expect(rowTitles(page)).toHaveText(['Today Raid Night']);
    await page.reload();
    await expect(rowTitles(page)).toHaveText(['Today Raid Night']);
  });
});

/** Opens a page over `core`, signs in and waits for the home page's sessions. */
async function signedIn(open, site, core = new FakeCore()) {
  const opened = await open(core);
  await signIn(opened.page);
  await expect(opened.page).toHaveURL(site.url + '/');
  await expect(summary(opened.page)).toBeVisible();
  return opened;
}

test.describe('the switcher', () => {
  let page, problems, team;
  test.beforeEach(async ({ open, service, site }) => {
    team = service.control.addGroup({ name: 'Thursday Team', game_key: 'cs2', role: 'manager', member_count: 5 });
    service.control.addSession({ group_id: team.id, title: 'Scrim vs Ash' });
    ({ page, problems } = await signedIn(open, site));
  });
  test.afterEach(() => {
    expect(problems, 'errors in the page').toEqual([]);
  });

  test('shows the first group, which the home page heads and the page remembers', async () => {
    await expect(trigger(page).locator('.switcher-name')).toHaveText('Midnight Static');
    await expect(trigger(page).locator('.switcher-kind')).toHaveText('Static · FFXIV');
    await expect(dashTitle(page)).toHaveText('Midnight Static');
    await expect(dashMeta(page)).toHaveText("8 members · you're the owner");
    await expect(eyebrow(page)).toHaveText('Static · FFXIV');
    expect(await activeGroup(page)).toBe('g-1');
  });

  test('lists the groups with their roles and the active one checked; Escape closes it', async () => {
    await trigger(page).click();
    await expect(menu(page).locator('.switcher-head')).toContainText('Switch rosters');
    await expect(menu(page).locator('.switcher-head')).toContainText('2');
    await expect(groupRows(page).locator('.switcher-name')).toHaveText(['Midnight Static', 'Thursday Team']);
    await expect(groupRows(page).and(page.locator('[aria-checked=true]')).locator('.switcher-name')).toHaveText(['Midnight Static']);
    await expect(menu(page).locator('.switcher-check')).toHaveCount(1);
    await expect(groupRows(page).locator('.switcher-kind')).toHaveText(['Static · Owner', 'Team · Manager']);
    await page.screenshot({ path: join(resultsDir, 'groups-switcher.png') });
    await page.keyboard.press('Escape');
    await expect(menu(page)).toHaveCount(0);
  });

  test('picking a group switches by the URL and remembers it', async ({ site }) => {
    await trigger(page).click();
    await groupRows(page).filter({ hasText: 'Thursday Team' }).click();
    await expect(page).toHaveURL(`${site.url}/?group=${team.id}`);
    await expect(dashTitle(page)).toHaveText('Thursday Team');
    await expect.poll(() => activeGroup(page)).toBe(team.id);
    await expect(rowTitles(page)).toHaveText(['Scrim vs Ash']);
    await expect(trigger(page).locator('.switcher-name')).toHaveText('Thursday Team');
  });
});

test.describe('"+ New roster"', () => {
  let page;
  const dialog = () => newRosterDialog(page);
  const nameField = () => dialog().getByLabel('Name');
  const submit = () => dialog().getByRole('button', { name: /^(Create|Creating)/ });
  test.beforeEach(async ({ open, site }) => {
    ({ page } = await signedIn(open, site));
    await trigger(page).click();
    await menu(page)
      .getByRole('menuitem', { name: /New roster/ })
      .click();
    await expect(dialog()).toBeVisible();
  });

  test('refuses a blank name, and its label follows the game', async () => {
    await expect(submit()).toBeDisabled();
    await nameField().fill('   ');
    await expect(submit(), 'a name of spaces cannot submit').toBeDisabled();
    await expect(submit(), 'the first game is picked').toHaveText('Create static');
    await dialog().getByRole('button', { name: /^CS2/ }).click();
    await expect(submit()).toHaveText('Create team');
    await expect(dialog().locator('.ng-game-hint')).toHaveText(['calls it a static', 'calls it a team', 'calls it a group']);
  });

  test('shows the service refusal and keeps the fields', async () => {
    await dialog().getByRole('button', { name: /^CS2/ }).click();
    await nameField().fill('Midnight Static');
    await submit().click();
    await expect(dialog().getByRole('alert')).toHaveText('You already have a group with that name');
    await expect(nameField()).toHaveValue('Midnight Static');
    await page.screenshot({ path: join(resultsDir, 'groups-new-roster.png') });
  });

  test('sends the trimmed name on Enter and lands on the new group', async ({ service }) => {
    const control = service.control;
    await dialog().getByRole('button', { name: /^CS2/ }).click();
    const from = control.requests.length;
    await nameField().fill('  Velmora  ');
    await dialog().getByLabel('Description').fill('   ');
    await nameField().press('Enter');
    await expect(page).toHaveURL(/\/\?group=g-/);
    const made = control.groups.find((g) => g.name === 'Velmora');
    expect(made).toBeTruthy();
    expect(page.url()).toMatch(new RegExp(`/\\?group=${made.id}$`));
    const post = control.requests.slice(from).find((r) => r.method === 'POST' && r.path === '/api/groups');
    expect(post?.body).toBe(JSON.stringify({ name: 'Velmora', game_key: 'cs2' }));
    await expect(dashTitle(page)).toHaveText('Velmora');
    await expect(dialog()).toHaveCount(0);
    expect(await activeGroup(page)).toBe(made.id);
    await expect(page.locator('.session-none')).toHaveText('No matches yet — start one for this team.');
  });

  test('opens again without the refusal of its last try', async () => {
    await nameField().fill('Midnight Static');
    await submit().click();
    await expect(dialog().getByRole('alert')).toBeVisible();
    await dialog().getByRole('button', { name: 'Cancel' }).click();
    await expect(dialog()).toHaveCount(0);
    await trigger(page).click();
    await menu(page)
      .getByRole('menuitem', { name: /New roster/ })
      .click();
    await expect(dialog()).toBeVisible();
    await expect(dialog().getByRole('alert')).toHaveCount(0);
    await expect(nameField()).toHaveValue('');
    await expect(submit(), 'not busy').toHaveText('Create static');
    await expect(dialog().getByRole('button', { name: 'Cancel' })).toBeEnabled();
  });
});

test('without groups the home page shows the first-run block and the switcher offers a new roster', async ({ open, service }) => {
  service.control.groups.splice(0);
  const { page } = await open();
  await signIn(page);
  await expect(page.getByRole('heading', { name: 'Sessions live inside a roster' })).toBeVisible();
  await expect(page.locator('.first-run-hint')).toHaveText('Use the switcher above the nav to make one');
  await expect(dashTitle(page)).toHaveText('Sessions');
  await expect(eyebrow(page)).toHaveText('Tarvio');
  await expect(page.locator('.switcher-empty-label')).toHaveText('No rosters yet');
  expect(await activeGroup(page)).toBeNull();
  await page.getByRole('button', { name: '+ New roster' }).click();
  await expect(newRosterDialog(page)).toBeVisible();
  await page.locator('.ng-backdrop').click({ position: { x: 5, y: 5 } });
  await expect(newRosterDialog(page)).toHaveCount(0);
});

test('a member without manage rights sees "+ New" disabled with "Needs manage rights" and no delete buttons', async ({
  open,
  service,
  site
}) => {
  const guest = service.control.addGroup({
    name: 'Guest Static',
    role: 'member',
    member_count: 1,
    entitlements: { can_manage_members: false }
  });
  service.control.addSession({ group_id: guest.id, title: 'Their night' });
  const { page } = await open(new FakeCore(), '/login');
  await signIn(page);
  await expect(page).toHaveURL(site.url + '/');
  await page.goto(`${site.url}/?group=${guest.id}`);
  await expect(rowTitles(page)).toHaveText(['Their night']);
  const button = newSession(page);
  await expect(button).toHaveText('+ New raid night');
  await expect(button).toBeDisabled();
  await expect(button).toHaveAttribute('title', 'Needs manage rights');
  await expect(page.getByRole('button', { name: /^Delete / })).toHaveCount(0);
  await expect(dashMeta(page)).toHaveText("1 member · you're a member");
});

test('two recorders give "REC 2" with both names; the summary counts them', async ({ open, service, site }) => {
  service.control.addSession({ group_id: 'g-1', title: 'Later night', scheduled_for: new Date(Date.now() + 86_400_000).toISOString() });
  service.control.setPresence('g-1', [
    { session_id: 's-1', character_name: 'Alisaie Leveilleur', username: 'ali' },
    { session_id: 's-1', character_name: null, username: 'thancred' }
  ]);
  const { page } = await signedIn(open, site);
  const chip = row(page, 'Prog night').locator('.rec-chip');
  await expect(chip).toHaveText('REC 2');
  await expect(chip).toHaveAttribute('title', 'Alisaie Leveilleur, thancred');
  await expect(page.locator('.progress-chip')).toHaveCount(0);
  await expect(summary(page)).toHaveText('2 raid nights · 1 in progress · 2 recording now · 1 upcoming');
  await page.screenshot({ path: join(resultsDir, 'groups-dashboard.png') });
});

test('a slow answer for the previous group does not replace the new group sessions', async ({ open, service }) => {
  const control = service.control;
  const team = control.addGroup({ name: 'Thursday Team', game_key: 'cs2' });
  control.addSession({ group_id: team.id, title: 'Scrim vs Ash' });
  control.delays.set('GET /api/groups/g-1/sessions', 1500);
  const { page } = await open();
  const slowAnswer = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/groups/g-1/sessions');
  await signIn(page);
  await expect(page.locator('.dash-skeleton')).toBeVisible();
  await trigger(page).click();
  await groupRows(page).filter({ hasText: 'Thursday Team' }).click();
  await expect(rowTitles(page)).toHaveText(['Scrim vs Ash']);
  // The first group's answer arrives after the switch; the page has read it a frame later.
  await (await slowAnswer).finished();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect(control.requests.filter((r) => r.path === '/api/groups/g-1/sessions').length, 'the first group was asked').toBeGreaterThanOrEqual(
    1
  );
  await expect(rowTitles(page)).toHaveText(['Scrim vs Ash']);
  await expect(dashTitle(page)).toHaveText('Thursday Team');
});

test.describe('a new session in service mode', () => {
  let page, control;
  test.beforeEach(async ({ open, service, site }) => {
    control = service.control;
    ({ page } = await signedIn(open, site));
  });

  test('the sheet offers a dated title and refuses a blank one without sending anything', async () => {
    await newSession(page).click();
    const title = sessionSheet(page).getByLabel('Title');
    await expect(title).toHaveValue(/^[A-Z][a-z]+day · [A-Z][a-z]{2} \d{1,2}$/);
    const from = control.requests.length;
    const create = sessionSheet(page).getByRole('button', { name: /^Create / });
    await title.fill('');
    await expect(create, 'an empty title disables Create').toBeDisabled();
    await title.fill('   ');
    await create.click();
    await expect(sessionSheet(page).getByRole('alert')).toHaveText('Title is required');
    expect(control.requests.slice(from).filter((r) => r.method === 'POST')).toEqual([]);
  });

  test('is sent with its title trimmed and its start, then opened', async () => {
    const from = control.requests.length;
    const startsAt = tomorrowEvening();
    await createSession(page, '  Tomorrow prog  ', startsAt);
    await expect(page).toHaveURL(/\/static\/g-1\/session\/s-/);
    const post = control.requests.slice(from).find((r) => r.method === 'POST');
    const body = JSON.parse(post.body);
    const expected = await page.evaluate((value) => new Date(value).toISOString(), startsAt);
    expect(body).toEqual({ title: 'Tomorrow prog', scheduled_for: expected });
  });

  test('for tomorrow it is upcoming and needs sync, and ALL puts the one in progress first', async ({ site }) => {
    await createSession(page, 'Tomorrow prog', tomorrowEvening());
    await expect(page).toHaveURL(/\/session\//);
    await page.goto(site.url + '/');
    await filter(page, 'UPCOMING').click();
    await expect(rowTitles(page)).toHaveText(['Tomorrow prog']);
    await filter(page, 'NEEDS SYNC').click();
    await expect(rowTitles(page), 'pending needs sync').toHaveText(['Tomorrow prog']);
    await filter(page, 'ALL').click();
    await expect(rowTitles(page)).toHaveText(['Prog night', 'Tomorrow prog']);
  });

  test('the delete sheet names it and removes it for everyone', async ({ site }) => {
    await createSession(page, 'Tomorrow prog', tomorrowEvening());
    await expect(page).toHaveURL(/\/session\//);
    await page.goto(site.url + '/');
    await row(page, 'Tomorrow prog').hover();
    await row(page, 'Tomorrow prog').getByRole('button', { name: 'Delete raid night' }).click();
    const sheet = deleteSheet(page);
    await expect(sheet.getByRole('heading')).toHaveText('“Tomorrow prog”');
    await expect(sheet.locator('.sheet-text')).toContainText('removes the raid night for everyone in Midnight Static');
    await expect(page, 'the delete button does not open the row').toHaveURL(site.url + '/');
    await sheet.getByRole('button', { name: 'Delete raid night' }).click();
    await expect(sheet).toHaveCount(0);
    await expect(rowTitles(page)).toHaveText(['Prog night']);
    expect(control.sessions.some((s) => s.title === 'Tomorrow prog')).toBe(false);
  });
});

test.describe('recent local captures', () => {
  test('show their extension, name, day and time and size, the newest raised', async ({ open, site }) => {
    const core = new FakeCore();
    const at = Date.parse('2026-03-05T19:04:00.000Z');
    core.recent = [
      { file_path: '/r/a.mp4', file_name: 'raid-2026-03-05.mp4', size_bytes: 5_368_709_120, modified_at_epoch_ms: at },
      { file_path: '/r/b.mkv', file_name: 'old.mkv', size_bytes: 1023, modified_at_epoch_ms: at - 86_400_000 }
    ];
    const { page } = await signedIn(open, site, core);
    const rows = page.locator('.capture-row');
    const time = await page.evaluate((ms) => {
      const d = new Date(ms);
      return `${d.toLocaleDateString(undefined, { weekday: 'short' })} · ${d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
    }, at);
    await expect(rows.first().locator('span')).toHaveText(['MP4', 'raid-2026-03-05.mp4', time, '5.0 GB']);
    await expect(rows.nth(1).locator('.capture-tag')).toHaveText('MKV');
    await expect(rows.nth(1).locator('.capture-size')).toHaveText('1023 B');
    await expect(rows.first()).toHaveClass(/\bis-newest\b/);
  });

  test('none reads the empty line', async ({ open, site }) => {
    const { page } = await signedIn(open, site, new FakeCore());
    await expect(page.locator('.recent-note')).toHaveText('No local captures yet. Hit Record to grab your first POV.');
  });
});

test('a recording user beats every period with the open session, and stops with the recording', async ({ open, service, site }) => {
  const control = service.control;
  control.heartbeatSeconds = 1;
  const core = new FakeCore();
  core.recorder = true;
  const { page } = await signedIn(open, site, core);
  // The dashboard's list answer sets the period before the heartbeat starts.
  await row(page, 'Prog night').click();
  await expect(page).toHaveURL(`${site.url}/static/g-1/session/s-1`);
  const from = control.requests.length;
  const presence = () => control.requests.slice(from).filter((r) => r.path === '/api/groups/g-1/presence' && r.method !== 'GET');
  const beatTimes = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/groups/g-1/presence') beatTimes.push(Date.now());
  });
  await page.getByRole('button', { name: 'Record', exact: true }).click();
  await expect(page.getByRole('button', { name: /Stop$/ })).toBeVisible();
  await expect(page.locator('.rec-hud-presence')).toHaveText('Into Prog night');
  await expect.poll(() => presence().filter((r) => r.method === 'POST').length, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
  await page.getByRole('button', { name: /Stop$/ }).click();
  await expect(page.getByRole('button', { name: 'Record', exact: true })).toBeVisible();
  await expect.poll(() => presence().filter((r) => r.method === 'DELETE').length).toBe(1);
  // No beat may follow the stop: a bounded look over more than one period.
  const lateBeat = await page
    .waitForRequest((request) => request.method() === 'POST' && new URL(request.url()).pathname === '/api/groups/g-1/presence', {
      timeout: 1500
    })
    .then(
      () => true,
      () => false
    );
  expect(lateBeat, 'a beat after the stop').toBe(false);
  const calls = presence();
  const beats = calls.filter((r) => r.method === 'POST');
  expect(beats.length).toBeGreaterThanOrEqual(3);
  expect(beats.length).toBeLessThanOrEqual(5);
  // Three beats span two periods of 1 s (loosely: a busy machine is late, never early).
  expect(beatTimes[2] - beatTimes[0], 'the span of three beats').toBeGreaterThan(1500);
  expect(beats.map((b) => JSON.parse(b.body).session_id)).toEqual(beats.map(() => 's-1'));
  expect(calls.at(-1).method, 'the last call').toBe('DELETE');
  expect(calls.filter((r) => r.method === 'DELETE')).toHaveLength(1);
});
