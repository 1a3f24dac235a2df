import { describe, expect, it } from 'vitest';
import { Sha256 } from './sha256.js';

// Bytes that differ at every place, so a block read out of order changes the digest.
function bytes(length: number, seed = 1): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(length);
  let x = seed;
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

async function reference(data: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', data);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

describe.each([
  ['WebAssembly', true],
  ['script', false]
])('Sha256 with the block function in %s', (_kind, wasm) => {
  it('runs the block function where it was asked to', () => {
    expect(new Sha256({ wasm }).inWasm).toBe(wasm);
  });

  it('gives the known digests of "" and "abc"', () => {
    expect(new Sha256({ wasm }).digestHex()).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(new Sha256({ wasm }).update(new TextEncoder().encode('abc')).digestHex()).toBe(
      'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'
    );
  });

  // 55 bytes leave room for the length in the last block, 56 do not; 63/64/65 sit at a block's end.
  it.each([0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 3 * 1048576 + 17])(
    '%i bytes in one update match crypto.subtle',
    async (length) => {
      const data = bytes(length, length + 1);
      expect(new Sha256({ wasm }).update(data).digestHex()).toBe(await reference(data));
    }
  );

  it.each([
    ['one byte at a time', 1],
    ['pieces of 7', 7],
    ['pieces of 63', 63],
    ['pieces of 64', 64],
    ['pieces of 65', 65],
    ['pieces of 4099', 4099]
  ])('many small updates give the one-update digest: %s', async (_name, size) => {
    const data = bytes(20_000, size);
    const sha = new Sha256({ wasm });
    for (let i = 0; i < data.length; i += size) sha.update(data.subarray(i, i + size));
    expect(sha.digestHex()).toBe(await reference(data));
  });

  it('takes empty updates and pieces that are views into a larger buffer', async () => {
    const whole = bytes(300, 9);
    const sha = new Sha256({ wasm });
    sha.update(new Uint8Array(0)).update(whole.subarray(3, 100)).update(new Uint8Array(0)).update(whole.subarray(100, 299));
    expect(sha.digestHex()).toBe(await reference(whole.slice(3, 299)));
  });

  it('refuses updates after the digest', () => {
    const sha = new Sha256({ wasm });
    sha.digestHex();
    expect(() => sha.update(new Uint8Array(1))).toThrow();
  });
});
