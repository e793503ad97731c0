export type Face = 'bubble' | 'review' | 'main';

// The two floating windows mark the document before the first render so that
// the stylesheet makes everything but their own boxes transparent.
export function chooseFace(label: string, root: HTMLElement): Face {
  const face: Face = label === 'bubble' ? 'bubble' : label === 'review' ? 'review' : 'main';
  if (face !== 'main') root.dataset.floating = 'true';
  return face;
}
