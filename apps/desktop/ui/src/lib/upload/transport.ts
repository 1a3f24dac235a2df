// How the bytes of one upload reach the upload address: a page file through XMLHttpRequest, or a
// file on disk that the desktop host streams itself (a recording may be larger than the page can hold).
import { CoreBridge } from '../core';
import { UPLOAD_FAILED } from './rules';

/** A file the host reads from disk while it sends it; the page never holds its bytes. */
export interface DiskUploadFile {
  kind: 'disk';
  path: string;
  name: string;
  type: string;
  size: number;
  /** "recording": a finished recording under the recording root; "file": a file the user picked. */
  source: 'recording' | 'file';
}

export type UploadFile = File | DiskUploadFile;

export interface TransferRequest {
  url: string;
  file: UploadFile;
  /** Only the Authorization header, when there is one for this address. */
  headers: Record<string, string>;
  onProgress: (loaded: number, total: number | null) => void;
}

export interface TransferAnswer {
  status: number;
  statusText: string;
  body: string;
}

/** Answers whatever status the address gave; rejects when no answer came (a network failure). */
export type UploadTransport = (request: TransferRequest) => Promise<TransferAnswer>;

export const isDiskFile = (file: UploadFile): file is DiskUploadFile => (file as DiskUploadFile).kind === 'disk';

function xhrTransfer({ url, headers, onProgress }: TransferRequest, file: File): Promise<TransferAnswer> {
  return new Promise((resolve, reject) => {
    const form = new FormData();
    form.append('file', file, file.name);
    const request = new XMLHttpRequest();
    request.open('POST', url);
    for (const [name, value] of Object.entries(headers)) request.setRequestHeader(name, value);
    request.upload.onprogress = (event) => onProgress(event.loaded, event.lengthComputable ? event.total : null);
    request.onload = () => resolve({ status: request.status, statusText: request.statusText, body: request.responseText ?? '' });
    request.onerror = () => reject(new Error(UPLOAD_FAILED));
    request.onabort = () => reject(new Error(UPLOAD_FAILED));
    request.send(form);
  });
}

async function hostTransfer({ url, headers, onProgress }: TransferRequest, file: DiskUploadFile): Promise<TransferAnswer> {
  let answer;
  try {
    answer = await CoreBridge.uploadFromDisk(
      {
        url,
        filePath: file.path,
        fileName: file.name,
        mimeType: file.type,
        authorization: headers.Authorization ?? null,
        source: file.source
      },
      onProgress
    );
  } catch (error) {
    // The host's own refusals (a file it may not read, say) are plain message texts.
    throw new Error(typeof error === 'string' && error ? error : UPLOAD_FAILED);
  }
  if (answer.status === 0) throw new Error(UPLOAD_FAILED);
  return { status: answer.status, statusText: answer.status_text, body: answer.body };
}

/** The transport for any upload file: page files by XMLHttpRequest, disk files by the host. */
export const defaultTransport: UploadTransport = (request) =>
  isDiskFile(request.file) ? hostTransfer(request, request.file) : xhrTransfer(request, request.file);

/**
 * A file the user picked, as an upload file the host sends from disk: the picked file's own
 * name and type, its size after the host's read checks.
 */
export async function pickedFileForUpload(path: string, name: string, type: string): Promise<DiskUploadFile> {
  const { size_bytes } = await CoreBridge.checkUploadFile(path, 'file');
  return { kind: 'disk', path, name, type, size: size_bytes, source: 'file' };
}
