// What the Video and Content tabs show: sections of rows, each row editing one key of the
// recording defaults.
export interface Choice {
  value: string | number;
  label: string;
}

export type SettingRow =
  | { kind: 'select' | 'segmented'; key: string; label: string; description: string; options: Choice[] }
  | { kind: 'switch' | 'auto-record' | 'path'; key: string; label: string; description: string };

export interface SettingSection {
  eyebrow: string;
  title: string;
  description?: string;
  rows: SettingRow[];
}

const choices = (pairs: [string | number, string][]): Choice[] => pairs.map(([value, label]) => ({ value, label }));

export const VIDEO_SECTIONS: SettingSection[] = [
  {
    eyebrow: 'Resolution',
    title: 'Output size',
    description: "Tarvio downscales — never upscales. Source keeps your monitor's native resolution.",
    rows: [
      {
        kind: 'select',
        key: 'resolution',
        label: 'Resolution',
        description: 'Smaller resolutions shrink file size and CPU usage.',
        options: choices([
          ['source', 'Source (native)'],
          ['r1440', '1440p (2560×1440)'],
          ['r1080', '1080p (1920×1080)'],
          ['r720', '720p (1280×720)'],
          ['r480', '480p (854×480)']
        ])
      },
      {
        kind: 'segmented',
        key: 'framerate',
        label: 'Frame rate',
        description: 'Higher is smoother, larger files, more CPU.',
        options: choices([
          [30, '30 FPS'],
          [60, '60 FPS'],
          [120, '120 FPS']
        ])
      }
    ]
  },
  {
    eyebrow: 'Quality',
    title: 'Video encoding',
    description: 'Trade off file size vs. visual fidelity and CPU usage.',
    rows: [
      {
        kind: 'select',
        key: 'quality',
        label: 'Quality preset',
        description: 'Lower preset → bigger files; higher → visible artifacts in fast motion.',
        options: choices([
          ['lossless', 'Visually lossless (CRF 18)'],
          ['high', 'High (CRF 20)'],
          ['balanced', 'Balanced (CRF 23) — default'],
          ['storage', 'Storage-saver (CRF 26)']
        ])
      },
      {
        kind: 'segmented',
        key: 'encoderPreset',
        label: 'Encoder speed',
        description: 'Faster preset uses less CPU but produces larger files for the same quality.',
        options: choices([
          ['fast', 'Fast'],
          ['balanced', 'Balanced'],
          ['small', 'Smaller files']
        ])
      }
    ]
  },
  {
    eyebrow: 'Cloud upload',
    title: 'Transcode before upload',
    description: "Local recording keeps the quality above untouched. This only shrinks the copy that goes to your static's cloud storage.",
    rows: [
      {
        kind: 'select',
        key: 'uploadQuality',
        label: 'Upload quality',
        description: 'Review keeps every mechanic readable at a fraction of the size. Already-small files upload as-is either way.',
        options: choices([
          ['review', 'Review (1080p, CRF 26) — default'],
          ['high', 'High (1440p, CRF 22)'],
          ['original', 'Original — no re-encode']
        ])
      },
      {
        kind: 'select',
        key: 'liveUpload',
        label: 'When to upload',
        description:
          'Uploading each pull as it finishes means the night is already on the server when the raid ends. The re-encode runs here, during play — turn it off if this machine cannot spare the CPU.',
        options: choices([
          ['transcode', 'As each pull ends, re-encoded — default'],
          ['raw', 'As each pull ends, as recorded'],
          ['after', 'Ask me afterwards']
        ])
      }
    ]
  },
  {
    eyebrow: 'Audio',
    title: 'Audio encoding',
    description: 'Applied when an audio source is being captured.',
    rows: [
      {
        kind: 'segmented',
        key: 'audioBitrateKbps',
        label: 'Bitrate',
        description: 'Higher bitrate → larger audio track; 192 kbps is transparent for most listeners.',
        options: choices([
          [128, '128 kbps'],
          [192, '192 kbps'],
          [320, '320 kbps']
        ])
      }
    ]
  },
  {
    eyebrow: 'Capture',
    title: 'Capture mechanics',
    description: 'How the raw footage is gathered and sliced on disk.',
    rows: [
      { kind: 'switch', key: 'captureCursor', label: 'Capture cursor', description: 'Include the mouse cursor in the recording.' },
      {
        kind: 'segmented',
        key: 'segmentMinutes',
        label: 'Chunk every',
        description: 'Long pulls get sliced into smaller .mkv files for upload reliability.',
        options: choices([
          [5, '5 min'],
          [10, '10 min'],
          [30, '30 min']
        ])
      }
    ]
  },
  {
    eyebrow: 'Buffer mode',
    title: 'Always-on rolling capture',
    description:
      'When on, the recorder runs continuously into a rolling buffer folder. Use the Save last Xs button (in the recording HUD) to promote recent footage into a permanent file. Old buffer segments are pruned automatically.',
    rows: [
      {
        kind: 'switch',
        key: 'bufferMode',
        label: 'Buffer mode',
        description: 'Off = recordings save to a new session folder on every Stop, like before.'
      },
      {
        kind: 'auto-record',
        key: 'autoRecordOnFfxiv',
        label: 'Auto-record when FFXIV is open',
        description: 'Tarvio starts buffering as soon as the game process is detected and stops when it closes. Requires buffer mode.'
      },
      {
        kind: 'segmented',
        key: 'bufferRetentionMinutes',
        label: 'Retention',
        description: 'How much rolling footage to keep on disk before old segments are deleted.',
        options: choices([
          [3, '3 min'],
          [5, '5 min'],
          [10, '10 min'],
          [30, '30 min']
        ])
      },
      {
        kind: 'segmented',
        key: 'defaultSaveSeconds',
        label: 'Save last…',
        description: 'Default window used by the Save button in the recording HUD.',
        options: choices([
          [30, '30s'],
          [60, '60s'],
          [120, '2 min'],
          [300, '5 min']
        ])
      }
    ]
  },
  {
    eyebrow: 'Output',
    title: 'Where recordings are saved',
    description:
      'Tarvio writes each session into a timestamped folder under this directory. Leave empty to use the OS default Videos folder.',
    rows: [{ kind: 'path', key: 'outputDir', label: 'Output folder', description: 'Pick any folder you have write access to.' }]
  }
];

const duty = (label: string, description: string, key: string): SettingRow => ({ kind: 'switch', key, label, description });

export const DUTY_SECTIONS: SettingSection[] = [
  {
    eyebrow: '4-player content',
    title: 'Light party duties',
    description: 'Triggered when ACT detects you joining a 4-man instance.',
    rows: [
      duty('Dungeon', 'Story dungeons, leveling roulettes, expert roulette.', 'recordDungeon'),
      duty('Criterion (normal)', 'Variant & Criterion dungeons on normal difficulty.', 'recordCriterion'),
      duty('Savage Criterion', 'Criterion Savage — the spicier 4-man prog content.', 'recordCriterionSavage')
    ]
  },
  {
    eyebrow: '8-player content',
    title: 'Full party duties',
    description: 'Triggered when ACT detects you joining an 8-man instance.',
    rows: [
      duty('Trial', 'Story trials, extreme trials, unreal trials.', 'recordTrial'),
      duty('Normal raid', 'Current and previous tier raids on normal difficulty.', 'recordRaidNormal'),
      duty('Savage raid', 'Savage tier — the bread and butter of static prog.', 'recordRaidSavage'),
      duty('Ultimate raid', 'UCOB, UWU, TEA, DSR, TOP and future ultimates.', 'recordUltimate')
    ]
  },
  {
    eyebrow: '24-player content',
    title: 'Alliance & field operation duties',
    description: 'Triggered when ACT detects you joining a 24-man instance.',
    rows: [
      duty('Alliance raid', 'Crystal Tower, Ivalice, YoRHa, Myths of the Realm, Echoes.', 'recordAllianceRaid'),
      duty('Delubrum Reginae', "Bozja's 48-player castrum (Normal & Savage).", 'recordDelubrumReginae')
    ]
  },
  {
    eyebrow: 'PvP',
    title: 'Player vs Player',
    description: 'Triggered when ACT detects you entering a PvP duty. Off by default.',
    rows: [
      duty('Frontlines', '72-player large-scale PvP — Seal Rock, Onsal, Borderland, Shatter.', 'recordPvpFrontlines'),
      duty('Ranked', 'Crystalline Conflict ranked matches (5v5).', 'recordPvpRanked')
    ]
  }
];

// This system's own paths: the default folder as the README names it, and Windows programs as
// they lie in a Wine or Proton prefix.
export const OUTPUT_DIR_PLACEHOLDER = 'Default (~/Videos/tarvio)';
export const GAME_PATH_PLACEHOLDER = '~/.wine/drive_c/path/to/the/game/game.exe';
export const WS_URL_PLACEHOLDER = 'ws://127.0.0.1:10501/ws';
export const LOG_DIR_PLACEHOLDER = '…/pfx/drive_c/users/steamuser/AppData/Roaming/Advanced Combat Tracker/FFXIVLogs';

export const ACT_SOURCES: Choice[] = choices([
  ['auto', 'Auto — websocket, then log file'],
  ['websocket', 'Websocket only (IINACT / OverlayPlugin)'],
  ['file', 'Log file only']
]);
