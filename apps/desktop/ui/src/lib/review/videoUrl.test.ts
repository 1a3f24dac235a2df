import { describe, expect, it } from 'vitest';
import { exportSource, resolveVideoUrl } from './videoUrl';

const fileUrl = (path: string) => `http://127.0.0.1:5555/tok/${encodeURIComponent(path)}`;
const service = { localMode: false, baseUrl: 'https://api.example', fileUrl };
const local = { ...service, localMode: true };

describe('where a video plays from', () => {
  // [key, local mode?, url]
  it.each([
    ['local:/home/mira/Videos/pull 1.mp4', true, fileUrl('/home/mira/Videos/pull 1.mp4')],
    ['local:/etc/passwd', false, null], // a service record can never make the page read a local file
    ['local:relative.mp4', true, null],
    ['videos/s-1/a b#1.mp4', false, 'https://api.example/storage/videos/s-1/a%20b%231.mp4'],
    ['storage/videos/a.mp4', false, 'https://api.example/storage/videos/a.mp4'],
    ['/storage/videos/a.mp4', true, 'https://api.example/storage/videos/a.mp4'],
    ['videos/a?x=1.mp4', false, 'https://api.example/storage/videos/a%3Fx%3D1.mp4'],
    ['videos/../../api/auth/me', false, null],
    ['videos/%2e%2E/x', false, null],
    ['videos//x', false, null],
    ['', false, null]
  ])('%s (local mode %s)', (key, localMode, url) => expect(resolveVideoUrl({ s3_key: key }, localMode ? local : service)).toBe(url));

  it.each([
    [{ s3_key: 'local:/home/mira/a.mp4', state: 'ready' }, local, '/home/mira/a.mp4'],
    [{ s3_key: 'local:/home/mira/a.mp4', state: 'ready' }, service, null],
    [{ s3_key: 'videos/a.mp4', state: 'ready' }, service, 'https://api.example/storage/videos/a.mp4'],
    [{ s3_key: 'videos/a.mp4', state: 'processing' }, service, null],
    [null, service, null]
  ])('export source %#', (video, sources, source) => expect(exportSource(video, sources)).toBe(source));
});
