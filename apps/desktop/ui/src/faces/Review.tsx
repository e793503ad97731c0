import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { listen } from '../bridge';
import { Kbd } from '../components';
import {
  PANEL_HEIGHT,
  estimatedTagWidth,
  excerpt,
  kindInfo,
  kindsPresent,
  panelPlace,
  panelRect,
  parseReview,
  tagPlaces,
  warnings,
  type ReviewEvent,
} from './review';

function kindStyle(kind: string): CSSProperties {
  const k = kindInfo(kind);
  return { '--kind': k.color, '--kind-text': k.on } as CSSProperties;
}

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const on = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

export function ReviewFace() {
  const [review, setReview] = useState<ReviewEvent>({ text: '', items: [] });
  const size = useWindowSize();
  useEffect(() => {
    let gone = false;
    let off: (() => void) | null = null;
    listen('review', (p) => setReview(parseReview(p)))
      .then((u) => (gone ? u() : (off = u)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  return <ReviewView review={review} width={size.width} height={size.height} />;
}

// What the drawn overlay measured: the panel's height and each tag's width.
interface Drawn { panel: number; tags: Record<string, number> }

export function ReviewView({ review, width, height }: { review: ReviewEvent; width: number; height: number }) {
  const { items } = review;
  const root = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState<Drawn>({ panel: 0, tags: {} });
  // Places are first worked out from estimates, then once more from what was
  // drawn; sizes do not depend on places, so the second pass is the last.
  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    const panel = el.querySelector<HTMLElement>('.review-panel')?.offsetHeight ?? 0;
    const tags: Record<string, number> = {};
    el.querySelectorAll<HTMLElement>('.review-tag').forEach((t) => {
      if (t.offsetWidth > 0) tags[t.textContent ?? ''] = t.offsetWidth;
    });
    if (panel !== drawn.panel || JSON.stringify(tags) !== JSON.stringify(drawn.tags)) setDrawn({ panel, tags });
  });
  if (items.length === 0) return <div className="review" ref={root} />;
  const panelHeight = drawn.panel > 0 ? drawn.panel : PANEL_HEIGHT;
  const place = panelPlace(items, width, height, panelHeight);
  const tags = tagPlaces(items, width, height, panelRect(place, width, height, panelHeight), (label) => drawn.tags[label] ?? estimatedTagWidth(label));
  const segments = excerpt(review.text, items);
  return (
    <div className="review" ref={root}>
      {items.map((it, i) =>
        it.boxes.map((b, j) => (
          <div
            key={`${i}-${j}`}
            className="review-frame"
            data-kind={it.kind}
            style={{ ...kindStyle(it.kind), left: b.x - 3, top: b.y - 2, width: b.width + 6, height: b.height + 4 }}
          >
            {j === 0 && (
              <span className="review-tag" style={tags[i] ? { ...tags[i], bottom: 'auto' } : undefined}>
                {kindInfo(it.kind).label}
              </span>
            )}
          </div>
        )),
      )}
      <div className="review-panel" role="status" style={place}>
        <p className="review-title">Revise antes de guardar</p>
        <p className="review-excerpt">
          {segments.map((seg, i) => (
            <span key={i}>
              {i > 0 && ' … '}
              {seg.map((piece, j) =>
                'term' in piece ? (
                  <mark key={j} className="review-term" data-kind={piece.kind} style={kindStyle(piece.kind)}>
                    {piece.term}
                  </mark>
                ) : (
                  <span key={j}>{piece.plain}</span>
                ),
              )}
            </span>
          ))}
        </p>
        <div className="review-legend">
          {kindsPresent(items).map((k) => (
            <span key={k.kind} className="review-chip" style={kindStyle(k.kind)}>
              {k.label}
            </span>
          ))}
        </div>
        {warnings(items).map((w, i) => (
          <p key={i} className="review-warning">
            ⚠ <strong>{w.term}</strong>
            {w.rest}
          </p>
        ))}
        <p className="review-hint">
          <Kbd>Esc</Kbd> para quitar
        </p>
      </div>
    </div>
  );
}
