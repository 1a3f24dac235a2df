// Pure rules of the parse tab: the FFLogs summary's rows and the link form's checks.

const JOB_CODES: Record<string, string> = {
  warrior: 'WAR',
  paladin: 'PLD',
  darkknight: 'DRK',
  gunbreaker: 'GNB',
  whitemage: 'WHM',
  scholar: 'SCH',
  astrologian: 'AST',
  sage: 'SGE',
  monk: 'MNK',
  dragoon: 'DRG',
  ninja: 'NIN',
  samurai: 'SAM',
  reaper: 'RPR',
  viper: 'VPR',
  bard: 'BRD',
  machinist: 'MCH',
  dancer: 'DNC',
  blackmage: 'BLM',
  summoner: 'SMN',
  redmage: 'RDM',
  pictomancer: 'PCT',
  bluemage: 'BLU'
};

export function fflogsJobCode(type: string): string {
  const key = type.toLowerCase().replace(/[^a-z]/g, '');
  return JOB_CODES[key] ?? type.slice(0, 3).toUpperCase();
}

/** 1000 and up as thousands with one decimal and "k"; below as it is. */
export const formatThousands = (n: number) => (n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n));

type Json = Record<string, unknown>;

const object = (v: unknown): Json => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : {});
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.map(object) : []);
const number = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

function report(payload: unknown): Json {
  return object(object(object(object(payload).data).reportData).report);
}

export interface DamageRow {
  name: string;
  job: string;
  total: number;
  dps: number;
  pct: number;
}

export interface DeathRow {
  name: string;
  job: string;
  seconds: number;
  ability: string;
}

export function damageRows(payload: unknown): DamageRow[] {
  const entries = list(object(object(report(payload).table).data).entries);
  const rows = entries.map((e) => {
    const type = text(e.type);
    return {
      name: text(e.name) ?? '—',
      job: type ? fflogsJobCode(type) : '',
      total: number(e.total) ?? 0,
      dps: Math.round(number(e.activeDPS) ?? number(e.dps) ?? 0)
    };
  });
  const top = Math.max(0, ...rows.map((r) => r.total));
  const scale = top > 0 ? top : 1;
  return rows.map((r) => ({ ...r, pct: Math.round((r.total / scale) * 100) })).sort((a, b) => b.total - a.total);
}

export function deathRows(payload: unknown, damage: DamageRow[]): DeathRow[] {
  const r = report(payload);
  const fightStart = number(list(r.fights)[0]?.startTime) ?? 0;
  return list(object(object(r.deaths).data).entries).map((e) => {
    const name = text(e.name) ?? '—';
    const at = number(e.timestamp) ?? number(e.deathTime) ?? 0;
    return {
      name,
      job: damage.find((d) => d.name === name)?.job ?? '',
      seconds: Math.max(0, (at - fightStart) / 1000),
      ability: text(e.killingAbilityName) || text(object(e.ability).name) || '—'
    };
  });
}

export const raidTotal = (rows: DamageRow[]) => rows.reduce((sum, r) => sum + r.dps, 0);

export const REPORT_ID_ERROR = 'A report id has only the letters A–Z, a–z and digits.';
export const FIGHT_ERROR = 'The fight is a whole number from 1 up.';

export type LinkCheck = { ok: true; body: { fflogs_report_id?: string; fflogs_fight_index: number } } | { ok: false; error: string };

/**
 * The PATCH body of "Fetch parse", or why it cannot be sent. A blank report sends no id (the
 * stored link stays); any other report must be ASCII letters and digits, and the fight a
 * positive whole number.
 */
export function checkLink(reportText: string, fight: unknown): LinkCheck {
  const report = reportText.trim();
  if (report !== '' && !/^[A-Za-z0-9]+$/.test(report)) return { ok: false, error: REPORT_ID_ERROR };
  const index = typeof fight === 'string' && /^\s*\d+\s*$/.test(fight) ? Number(fight) : fight;
  if (typeof index !== 'number' || !Number.isSafeInteger(index) || index < 1) return { ok: false, error: FIGHT_ERROR };
  return { ok: true, body: { ...(report === '' ? {} : { fflogs_report_id: report }), fflogs_fight_index: index } };
}
