import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ZoneRecord } from '../api/types';
import { installFakeRecorder, removeFakeRecorder, type FakeRecorder } from '../../../tests/unit/fake-recorder';
import { memoryStorage } from '../../../tests/unit/memory-storage';
import { AutoClipperRunner, clipWindowSecs, decideDuty } from './autoclip';
import { AutoRecorderRunner } from './autorecord';
import { DEFAULT_RECORDING_DEFAULTS, RECORDING_DEFAULTS_KEY, type RecordingDefaults } from './defaults';
import { RecordingStoreClass } from './store.svelte';

describe('clipWindowSecs', () => {
  it.each([
    ['a 40 s segment saves 55 s', 0, 40_000, undefined, 55],
    ['fractions round down', 0, 40_999, undefined, 55],
    ['a 5 s segment saves the 15 s minimum plus pre-roll', 0, 5_000, undefined, 30],
    ['a clock that went backwards still saves the minimum', 10_000, 0, undefined, 30],
    ['two hours are capped', 0, 7_200_000, undefined, 1800],
    ['just under the cap', 0, 1_785_000, undefined, 1800],
    ['a save that waited 12 s reaches back 12 s more', 0, 40_000, 52_000, 67],
    ['a wait never pushes past the cap', 0, 1_780_000, 1_900_000, 1800]
  ])('%s', (_name, startedAt, endedAt, savedAt, window) => {
    expect(clipWindowSecs(startedAt, endedAt, savedAt)).toBe(window);
  });
});

const defaults = (changes: Partial<RecordingDefaults> = {}): RecordingDefaults => ({ ...DEFAULT_RECORDING_DEFAULTS, ...changes });
const zone = (game_key: string, zone_id: string, recordable: boolean, display_name: string): ZoneRecord => ({
  game_key,
  zone_id,
  recordable,
  display_name
});
const CATALOGUE = [
  zone('ffxiv', '4a5', true, 'Futures Rewritten'),
  zone('ffxiv', '3e2', false, 'Hunt zone'),
  zone('cs2', '4a5', true, 'Wrong game')
];

describe('decideDuty', () => {
  it.each([
    [
      'a catalogue entry wins, matched on the lower-cased id',
      ' 4A5 ',
      'Whatever (Savage)',
      'ffxiv',
      defaults(),
      { label: 'Futures Rewritten' }
    ],
    ['an entry that is not recordable keeps nothing, whatever the switch', '3E2', 'Arcadion (Savage)', 'ffxiv', defaults(), null],
    ['another game uses the zone name', null, 'de_dust2', 'cs2', defaults(), { label: 'de_dust2' }],
    [
      'no active game: the zone name, not classified',
      '4A5',
      'Arcadion (Extreme)',
      null,
      defaults({ recordTrial: false }),
      { label: 'Arcadion (Extreme)' }
    ],
    ['no name and no game: "Segment"', null, null, null, defaults(), { label: 'Segment' }],
    [
      'ffxiv zone outside the catalogue is classified',
      '999',
      'The Jade Stoa (Extreme)',
      'ffxiv',
      defaults(),
      { label: 'The Jade Stoa', category: 'trial' }
    ],
    ['a switched-off category keeps nothing', '999', 'The Jade Stoa (Extreme)', 'ffxiv', defaults({ recordTrial: false }), null],
    [
      'Delubrum Reginae (Savage) follows the savage switch',
      '999',
      'Delubrum Reginae (Savage)',
      'ffxiv',
      defaults({ recordDelubrumReginae: false }),
      { label: 'Delubrum Reginae', category: 'raid-savage' }
    ],
    ['PvP is off by default', '999', 'Seal Rock (Seize)', 'ffxiv', defaults(), null],
    ['an ffxiv segment without a zone name keeps nothing', null, null, 'ffxiv', defaults(), null]
  ] as const)('%s', (_name, zoneId, zoneName, game, record, duty) => {
    expect(decideDuty(zoneId, zoneName, game, CATALOGUE, record)).toEqual(duty);
  });
});

describe('automatic recording and clips', () => {
  let core: FakeRecorder;
  let store: RecordingStoreClass;
  let storage: ReturnType<typeof memoryStorage>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-12-16T12:00:00Z'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    storage = memoryStorage();
    vi.stubGlobal('localStorage', storage);
    core = installFakeRecorder();
    core.answers.get_act_status = { active: true, active_game: 'ffxiv' };
    store = new RecordingStoreClass();
  });
  afterEach(() => {
    store.dispose();
    removeFakeRecorder();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const prefer = (changes: Partial<RecordingDefaults>) => storage.setItem(RECORDING_DEFAULTS_KEY, JSON.stringify(changes));
  const at = (iso: string) => Date.parse(iso) / 1000;

  async function fight(
    clipper: AutoClipperRunner,
    zoneName: string,
    lastsMs: number,
    extra: { outcome?: 'win' | 'loss'; index?: number } = {}
  ) {
    const started = Math.floor(Date.now() / 1000);
    await clipper.onStarted({ zone_id: '4F2', zone_name: zoneName, at_epoch: started });
    vi.advanceTimersByTime(lastsMs);
    const ended = started + Math.floor(lastsMs / 1000);
    clipper.onEnded({
      zone_id: 'ignored',
      zone_name: 'ignored',
      at_epoch: ended,
      outcome: extra.outcome ?? null,
      index: extra.index ?? null
    });
  }

  it('saves a kept fight with its window, zone and UTC times, and drops a switched-off one', async () => {
    const recorder = new AutoRecorderRunner(store);
    await recorder.onGameProcess({ running: true, pid: 42, configured: true, process_path: '/games/ffxiv_dx11.exe' });
    expect(core.commands('start_recording')[0].config).toMatchObject({ buffer_mode: true, segment_duration_secs: 15 });
    expect(store.autoStarted).toBe(true);

    const clipper = new AutoClipperRunner(store);
    await fight(clipper, 'AAC Cruiserweight M2 (Savage)', 40_000);
    await clipper.settled();
    expect(core.commands('save_buffer')).toEqual([
      {
        seconds: 55,
        label: 'AAC Cruiserweight M2',
        combatStartedAtUtc: '2026-12-16T12:00:00.000Z',
        combatEndedAtUtc: '2026-12-16T12:00:40.000Z',
        zoneId: '4F2',
        zoneName: 'AAC Cruiserweight M2 (Savage)',
        segmentOutcome: null,
        segmentIndex: null
      }
    ]);
    expect(store.promptAvailable).toBe(true);

    prefer({ recordRaidSavage: false });
    await fight(clipper, 'AAC Cruiserweight M2 (Savage)', 40_000);
    await clipper.settled();
    expect(core.commands('save_buffer')).toHaveLength(1);
  });

  it('after a reload of the page during an automatic buffer, fights are still clipped and the game closing still stops it', async () => {
    const recorder = new AutoRecorderRunner(store);
    await recorder.onGameProcess({ running: true, pid: 42, configured: true, process_path: '/games/ffxiv_dx11.exe' });
    store.dispose();
    // The reloaded page: a new store, automatic pieces and all, learns the recording from the core.
    store = new RecordingStoreClass();
    await store.hydrate();
    expect(store).toMatchObject({ recording: true, bufferMode: true, autoStarted: true });
    const clipper = new AutoClipperRunner(store);
    await fight(clipper, 'AAC Cruiserweight M2 (Savage)', 40_000);
    await clipper.settled();
    expect(core.commands('save_buffer')).toEqual([expect.objectContaining({ seconds: 55, label: 'AAC Cruiserweight M2' })]);
    await new AutoRecorderRunner(store).onGameProcess({
      running: false,
      pid: null,
      configured: true,
      process_path: '/games/ffxiv_dx11.exe'
    });
    expect(core.commands('stop_recording')).toHaveLength(1);
    expect(store.recording).toBe(false);
  });

  it('a fight that ends while the last save runs is saved after it, reaching back over the wait', async () => {
    await store.start({ buffer_mode: true });
    const clipper = new AutoClipperRunner(store);
    const firstSave = core.hold('save_buffer');
    await fight(clipper, 'Arcadion (Savage)', 20_000);
    await vi.advanceTimersByTimeAsync(0);
    await fight(clipper, 'Arcadion (Savage)', 30_000);
    vi.advanceTimersByTime(4_000);
    firstSave.release();
    await clipper.settled();
    const saves = core.commands('save_buffer');
    expect(saves.map((s) => s.seconds)).toEqual([35, 49]);
    expect(saves[1].combatStartedAtUtc).toBe('2026-12-16T12:00:20.000Z');
    expect(store.lastFileName).toBe('20261216_120002_Arcadion.mkv');
  });

  it('keeps no clip outside a buffer recording, and a failed save only warns', async () => {
    const clipper = new AutoClipperRunner(store);
    await fight(clipper, 'Arcadion (Savage)', 20_000);
    await clipper.settled();
    await store.start({ buffer_mode: false });
    await fight(clipper, 'Arcadion (Savage)', 20_000);
    await clipper.settled();
    expect(core.commands('save_buffer')).toHaveLength(0);

    await store.stop();
    await store.start({ buffer_mode: true });
    core.fail.save_buffer = 'No buffer segments within the last 35s. Try a longer window.';
    await fight(clipper, 'Arcadion (Savage)', 20_000);
    await clipper.settled();
    expect(console.warn).toHaveBeenCalledWith('Auto save_buffer failed', 'No buffer segments within the last 35s. Try a longer window.');
    expect(store.saveError).toMatch(/No buffer segments/);
  });

  it('saves a Counter-Strike 2 round under its map name with the outcome and round number', async () => {
    core.answers.get_act_status = { active: true, active_game: 'cs2' };
    await store.start({ buffer_mode: true });
    const clipper = new AutoClipperRunner(store);
    await clipper.onStarted({ zone_id: null, zone_name: 'de_mirage', at_epoch: at('2026-12-16T12:00:00Z') });
    clipper.onEnded({ zone_id: null, zone_name: null, at_epoch: at('2026-12-16T12:01:00Z'), outcome: 'win', index: 7 });
    await clipper.settled();
    expect(core.commands('save_buffer')[0]).toMatchObject({ label: 'de_mirage', zoneId: null, segmentOutcome: 'win', segmentIndex: 7 });
  });

  it('an end that arrives while its start still waits for the active game is paired with it', async () => {
    await store.start({ buffer_mode: true });
    const clipper = new AutoClipperRunner(store);
    const act = core.hold('get_act_status');
    const started = clipper.onStarted({ zone_id: '4F2', zone_name: 'Arcadion (Savage)', at_epoch: at('2026-12-16T12:00:00Z') });
    clipper.onEnded({ zone_id: null, zone_name: null, at_epoch: at('2026-12-16T12:00:03Z'), outcome: null, index: null });
    act.release();
    await started;
    await clipper.settled();
    expect(core.commands('save_buffer')).toHaveLength(1);
  });

  it('the game closing stops only its own automatic recording, and only with auto-record and buffering on', async () => {
    const recorder = new AutoRecorderRunner(store);
    const game = (running: boolean) => ({ running, pid: running ? 42 : null, configured: true, process_path: '/g/ffxiv_dx11.exe' });

    await store.start({ buffer_mode: false });
    await recorder.onGameProcess(game(false));
    expect(store.recording).toBe(true);
    await recorder.onGameProcess(game(true));
    expect(core.commands('start_recording')).toHaveLength(1);
    await store.stop();

    prefer({ bufferMode: false });
    await recorder.onGameProcess(game(true));
    expect(core.commands('start_recording')).toHaveLength(1);

    prefer({ autoRecordOnFfxiv: true });
    await Promise.all([recorder.onGameProcess(game(true)), recorder.onGameProcess(game(true))]);
    expect(core.commands('start_recording')).toHaveLength(2);
    await recorder.onGameProcess(game(false));
    expect(store.recording).toBe(false);

    core.fail.start_recording = 'Already recording';
    await recorder.onGameProcess(game(true));
    expect(console.warn).toHaveBeenCalledWith('Auto-start recording failed', 'Already recording');
  });
});
