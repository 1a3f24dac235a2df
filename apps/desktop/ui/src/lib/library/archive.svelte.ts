// Page state of the archive pages: one list, loaded once when the page opens.
import { libraryApi } from '../api/client';
import type { TimelineEntry } from '../api/types';
import { Startup } from '../stores/startup.svelte';
import { errorMessage } from '../stores/toast.svelte';
import { dayInstant, timelineOrder, todayText } from './rules';

export const ARCHIVE_LIMIT = 200;

export class ArchiveList<T> {
  items = $state<T[]>([]);
  loading = $state(true);
  error = $state<string | null>(null);

  /** One request; a failure shows the message, or the page's fallback when it has none. */
  load = async (request: () => Promise<T[]>, fallback: string) => {
    this.loading = true;
    this.error = null;
    try {
      await Startup.whenHydrated();
      const list = await request();
      this.items = Array.isArray(list) ? list : [];
    } catch (error) {
      this.error = errorMessage(error) || fallback;
    } finally {
      this.loading = false;
    }
  };
}

export class TimelineState {
  day = $state(todayText());
  entries = $state<TimelineEntry[]>([]);
  loading = $state(true);
  error = $state<string | null>(null);
  // Each load takes a ticket; the answer of a day the page has since left is dropped.
  #ticket = 0;

  get ordered() {
    return timelineOrder(this.entries);
  }

  /** Loads the chosen day; an empty or unreadable day loads nothing and keeps the list. */
  load = async (day: string) => {
    const instant = day ? dayInstant(day) : null;
    if (!instant) return;
    const ticket = ++this.#ticket;
    this.loading = true;
    this.error = null;
    try {
      await Startup.whenHydrated();
      const list = await libraryApi.timeline(instant);
      if (ticket === this.#ticket) this.entries = Array.isArray(list) ? list : [];
    } catch (error) {
      if (ticket !== this.#ticket) return;
      this.error = errorMessage(error) || 'Failed to load timeline';
      this.entries = [];
    } finally {
      if (ticket === this.#ticket) this.loading = false;
    }
  };
}
