import { errorMessage } from '../text/errors';

export type ToastTone = 'info' | 'success' | 'error';

export interface ToastItem {
  id: number;
  tone: ToastTone;
  title: string;
  body?: string;
  createdAt: number;
}

export const TOAST_MS = 5000;
export const ERROR_TOAST_MS = 8000;

export { errorMessage };

export class ToastStoreClass {
  items = $state<ToastItem[]>([]);
  #nextId = 1;

  #push(tone: ToastTone, title: string, body?: string): number {
    const id = this.#nextId++;
    const item: ToastItem = { id, tone, title, createdAt: Date.now() };
    if (body !== undefined) item.body = body;
    this.items = [...this.items, item];
    if (typeof window !== 'undefined') {
      setTimeout(() => this.dismiss(id), tone === 'error' ? ERROR_TOAST_MS : TOAST_MS);
    }
    return id;
  }

  info = (title: string, body?: string) => this.#push('info', title, body);
  success = (title: string, body?: string) => this.#push('success', title, body);
  error = (title: string, body?: string) => this.#push('error', title, body);

  fromError = (error: unknown, fallback = 'Something went wrong') => {
    return this.#push('error', errorMessage(error) || fallback);
  };

  dismiss = (id: number) => {
    if (this.items.some((item) => item.id === id)) this.items = this.items.filter((item) => item.id !== id);
  };
}

export const ToastStore = new ToastStoreClass();
