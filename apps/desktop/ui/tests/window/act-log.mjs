// Lines of an ACT network log that the window cases write for the stand-in game: a zone change
// and one action, each stamped with the given time.
const logTime = (ms) => new Date(ms).toISOString().replace('Z', '0000+00:00');

export const zoneLine = (zone, ms) => `01|${logTime(ms)}|4F2|${zone}|0123456789abcdef\n`;
export const actionLine = (ms, n) =>
  `21|${logTime(ms)}|10001234|Mira Tarvio|9D|Fast Blade|40001234|Striking Dummy|710003|${1000 + n}|0|0|hash\n`;
