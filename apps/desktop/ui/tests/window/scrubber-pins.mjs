// Page text the window cases share to read the pull timeline card's pins, which it draws on a canvas.

/**
 * `pinColumnsOf(token)` gives the centres of the runs of pixel columns drawn in the colour of a
 * CSS colour token, as fractions of the track; `pinTitleAt(fraction)` moves the pointer there and
 * resolves to the track's tooltip; `pinsDrawn()` the markers the card was given, the columns it drew
 * and the width it drew them for.
 */
export const PIN_HELPERS = `
const scrubberCanvas = () => document.querySelector('[data-testid=pull-scrubber] .pins');
const scrubberTrack = () => document.querySelector('[data-testid=pull-scrubber] .track');
const rgbOf = (token) => {
  const probe = document.createElement('span');
  probe.style.color = 'var(' + token + ')';
  document.body.appendChild(probe);
  const rgb = getComputedStyle(probe).color.match(/\\d+/g).slice(0, 3).map(Number);
  probe.remove();
  return rgb;
};
function pinColumnsOf(token) {
  const canvas = scrubberCanvas();
  const [r, g, b] = rgbOf(token);
  const ratio = canvas.width / canvas.clientWidth;
  // the middle of the pins' band: 22 px from the top, 22 px tall
  const row = canvas.getContext('2d').getImageData(0, Math.round(33 * ratio), canvas.width, 1).data;
  const runs = [];
  for (let x = 0; x < canvas.width; x++) {
    const near = Math.abs(row[4 * x] - r) + Math.abs(row[4 * x + 1] - g) + Math.abs(row[4 * x + 2] - b) <= 12 && row[4 * x + 3] > 240;
    if (!near) continue;
    const last = runs.at(-1);
    if (last && last[1] === x - 1) last[1] = x;
    else runs.push([x, x]);
  }
  return runs.map(([from, to]) => (from + to) / 2 / ratio / canvas.clientWidth);
}
async function pinTitleAt(fraction) {
  const track = scrubberTrack();
  const box = track.getBoundingClientRect();
  const x = box.left + track.clientLeft + fraction * track.clientWidth;
  track.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x, clientY: box.top + 33, pointerId: 1 }));
  await new Promise((r) => requestAnimationFrame(r));
  return track.getAttribute('title');
}
const pinsDrawn = () => {
  const canvas = scrubberCanvas();
  return canvas ? { markers: Number(canvas.dataset.markers), columns: Number(canvas.dataset.columns), width: Number(canvas.dataset.drawnWidth ?? 0) } : null;
};
`;
