// Saved conversations as the AI server sends them. Every field may be
// missing from a response; readers treat a missing field as empty.
export type ConversationId = string | number;

/** One row of the saved list. */
export interface ConversationSummary {
  id: ConversationId;
  title?: string | null;
  /** Server time text; any other value shows as an unknown time. */
  created_at?: unknown;
  answer_count?: number | null;
  duration_seconds?: number | string | null;
}

export interface SavedAnswer {
  question?: string | null;
  answer?: string | null;
  model?: string | null;
}

/** A whole saved conversation, as opened in the detail view. */
export interface ConversationRecord extends ConversationSummary {
  transcript?: string | null;
  answers?: SavedAnswer[] | null;
}

/** Body of the two list requests. */
export interface ConversationPage {
  conversations?: ConversationSummary[] | null;
  total?: number | null;
  has_more?: boolean | null;
}
