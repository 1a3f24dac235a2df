// SHA-256 fed in pieces (FIPS 180-4), for texts too large to hand to
// crypto.subtle in one buffer. The block function runs as WebAssembly where the engine
// compiles it (several times the speed of script in WebKit), else as script.

import { SHA256_WASM } from './sha256.wasm.js';

const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be,
  0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa,
  0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85,
  0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3,
  0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f,
  0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
]);

const INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

// The module's memory: the state at 0, the blocks to hash from BLOCKS_AT, at most BLOCKS_ROOM bytes at once.
const BLOCKS_AT = 1024;
const BLOCKS_ROOM = 65536;

let compiled: WebAssembly.Module | null | undefined;

function wasmModule(): WebAssembly.Module | null {
  if (compiled === undefined) {
    try {
      compiled = typeof WebAssembly === 'object' ? new WebAssembly.Module(SHA256_WASM) : null;
    } catch {
      // A page whose policy forbids WebAssembly hashes in script.
      compiled = null;
    }
  }
  return compiled;
}

/** The block function in WebAssembly, with the state in its memory. */
class WasmBlocks {
  private readonly memory: Uint8Array;
  private readonly view: DataView;
  private readonly run: (blocks: number) => void;

  constructor(module: WebAssembly.Module) {
    const exports = new WebAssembly.Instance(module, {}).exports as { memory: WebAssembly.Memory; compress: (blocks: number) => void };
    this.memory = new Uint8Array(exports.memory.buffer);
    this.view = new DataView(exports.memory.buffer);
    this.run = exports.compress;
  }

  setState(state: Int32Array): void {
    for (let i = 0; i < 8; i++) this.view.setInt32(i * 4, state[i], true);
  }

  getState(state: Int32Array): void {
    for (let i = 0; i < 8; i++) state[i] = this.view.getInt32(i * 4, true);
  }

  compress(bytes: Uint8Array, from: number, to: number): void {
    for (let at = from; at < to; at += BLOCKS_ROOM) {
      const end = Math.min(to, at + BLOCKS_ROOM);
      this.memory.set(bytes.subarray(at, end), BLOCKS_AT);
      this.run((end - at) >>> 6);
    }
  }
}

export class Sha256 {
  private readonly state = new Int32Array(INITIAL);
  // The block function in WebAssembly, which keeps the state while the message goes in.
  private readonly wasm: WasmBlocks | null;
  private readonly w = new Int32Array(64);
  // The bytes of a block not filled yet.
  private readonly block = new Uint8Array(64);
  private blockLength = 0;
  private length = 0;
  private finished = false;

  /** `wasm` false: the block function in script even where WebAssembly runs. */
  constructor({ wasm = true }: { wasm?: boolean } = {}) {
    const module = wasm ? wasmModule() : null;
    this.wasm = module ? new WasmBlocks(module) : null;
    this.wasm?.setState(this.state);
  }

  /** Whether the block function runs as WebAssembly. */
  get inWasm(): boolean {
    return this.wasm !== null;
  }

  /** Adds bytes to the message. */
  update(bytes: Uint8Array): this {
    if (this.finished) throw new Error('The digest was already taken.');
    this.length += bytes.length;
    let i = 0;
    if (this.blockLength > 0) {
      const take = Math.min(64 - this.blockLength, bytes.length);
      this.block.set(bytes.subarray(0, take), this.blockLength);
      this.blockLength += take;
      i = take;
      if (this.blockLength < 64) return this;
      this.compress(this.block, 0, 64);
      this.blockLength = 0;
    }
    const whole = i + ((bytes.length - i) & ~63);
    if (whole > i) this.compress(bytes, i, whole);
    if (whole < bytes.length) {
      this.block.set(bytes.subarray(whole));
      this.blockLength = bytes.length - whole;
    }
    return this;
  }

  /** The 32 bytes of the digest; no update may follow. */
  digest(): Uint8Array {
    if (this.finished) throw new Error('The digest was already taken.');
    const bits = this.length * 8;
    const tail = new Uint8Array(this.blockLength < 56 ? 64 : 128);
    tail.set(this.block.subarray(0, this.blockLength));
    tail[this.blockLength] = 0x80;
    const view = new DataView(tail.buffer);
    view.setUint32(tail.length - 8, Math.floor(bits / 0x100000000));
    view.setUint32(tail.length - 4, bits >>> 0);
    this.compress(tail, 0, tail.length);
    this.finished = true;
    this.wasm?.getState(this.state);
    const out = new Uint8Array(32);
    const outView = new DataView(out.buffer);
    for (let i = 0; i < 8; i++) outView.setInt32(i * 4, this.state[i]);
    return out;
  }

  /** The digest as lower-case hex. */
  digestHex(): string {
    let hex = '';
    for (const byte of this.digest()) hex += (byte < 16 ? '0' : '') + byte.toString(16);
    return hex;
  }

  // The blocks of bytes[from, to), a multiple of 64 bytes.
  private compress(bytes: Uint8Array, from: number, to: number): void {
    if (this.wasm) this.wasm.compress(bytes, from, to);
    else this.compressInScript(bytes, from, to);
  }

  private compressInScript(bytes: Uint8Array, from: number, to: number): void {
    const w = this.w;
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const s = this.state;
    let h0 = s[0];
    let h1 = s[1];
    let h2 = s[2];
    let h3 = s[3];
    let h4 = s[4];
    let h5 = s[5];
    let h6 = s[6];
    let h7 = s[7];
    for (let at = from; at < to; at += 64) {
      for (let t = 0; t < 16; t++) w[t] = view.getInt32(at + t * 4);
      for (let t = 16; t < 64; t++) {
        const a = w[t - 15];
        const b = w[t - 2];
        const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
        const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
        w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
      }
      let a = h0;
      let b = h1;
      let c = h2;
      let d = h3;
      let e = h4;
      let f = h5;
      let g = h6;
      let h = h7;
      for (let t = 0; t < 64; t++) {
        const s1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
        const ch = (e & f) ^ (~e & g);
        const t1 = (h + s1 + ch + K[t] + w[t]) | 0;
        const s0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
        const maj = (a & b) ^ (a & c) ^ (b & c);
        h = g;
        g = f;
        f = e;
        e = (d + t1) | 0;
        d = c;
        c = b;
        b = a;
        a = (t1 + s0 + maj) | 0;
      }
      h0 = (h0 + a) | 0;
      h1 = (h1 + b) | 0;
      h2 = (h2 + c) | 0;
      h3 = (h3 + d) | 0;
      h4 = (h4 + e) | 0;
      h5 = (h5 + f) | 0;
      h6 = (h6 + g) | 0;
      h7 = (h7 + h) | 0;
    }
    s[0] = h0;
    s[1] = h1;
    s[2] = h2;
    s[3] = h3;
    s[4] = h4;
    s[5] = h5;
    s[6] = h6;
    s[7] = h7;
  }
}
