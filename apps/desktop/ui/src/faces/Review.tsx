import { useEffect, useState, type CSSProperties } from 'react';
import { listen } from '../bridge';
import { Kbd } from '../components';
import { excerpt, kindInfo, kindsPresent, panelPlace, parseReview, warnings, type ReviewEvent } from './review';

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

export function ReviewView({ review, width, height }: { review: ReviewEvent; width: number; height: number }) {
  const { items } = review;
  if (items.length === 0) return <div className="review" />;
  const place = panelPlace(items, width, height);
  const segments = excerpt(review.text, items);
  return (
    <div className="review">
      {items.map((it, i) =>
        it.boxes.map((b, j) => (
          <div
            key={`${i}-${j}`}
            className="review-frame"
            data-kind={it.kind}
            style={{ ...kindStyle(it.kind), left: b.x - 3, top: b.y - 2, width: b.width + 6, height: b.height + 4 }}
          >
            {j === 0 && <span className="review-tag">{kindInfo(it.kind).label}</span>}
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
