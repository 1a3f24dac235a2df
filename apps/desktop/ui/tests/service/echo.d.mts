export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}
export interface EchoReply {
  status: number;
  statusText?: string;
  type?: string;
  body: string;
}
export function startEcho(): Promise<{
  origin: string;
  seen: SeenRequest[];
  state: { reply: EchoReply };
  close(): Promise<void>;
}>;
