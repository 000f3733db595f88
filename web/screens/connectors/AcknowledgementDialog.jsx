import { ShieldCheck, TriangleAlert, X } from 'lucide-react';
import { classList } from '../../ui/classList.js';

// Asks the user to acknowledge what connecting a third party means, for the managed tier
// (TIER1) or the user's own account (TIER2). A click on the backdrop does nothing.
export default function AcknowledgementDialog({ isOpen, onClose, onAccept, connectorName, tier }) {
  if (!isOpen) return null;
  const managed = tier === 'TIER1';
  return (
    <div className="connectors-dialog__backdrop connectors-dialog__backdrop--ack">
      <div className="connectors-dialog" role="dialog" aria-modal="true" aria-label="Third-party connection">
        <div className="connectors-dialog__header">
          <div className={classList('connectors-ack__title', managed ? 'connectors-ack__title--managed' : 'connectors-ack__title--own')}>
            {managed ? <ShieldCheck size={20} aria-hidden="true" /> : <TriangleAlert size={20} aria-hidden="true" />}
            <span>Third-party connection</span>
          </div>
          <button type="button" className="connectors-dialog__close" aria-label="Close" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="connectors-dialog__body">
          <p>
            You are about to connect QUILD to <strong>{connectorName}</strong>.
          </p>
          {managed ? (
            <div className="connectors-ack__box connectors-ack__box--info">
              <div className="connectors-ack__box-title">How this works</div>
              <ul>
                <li>QUILD provides and manages the credentials for {connectorName}.</li>
                <li>The credential is delivered securely to your device.</li>
                <li>Messages are sent directly from your device to {connectorName}.</li>
              </ul>
            </div>
          ) : (
            <div className="connectors-ack__box connectors-ack__box--danger">
              <div className="connectors-ack__box-title">You are responsible for this third party.</div>
              <ul>
                <li>{connectorName} is outside QUILD&apos;s control.</li>
                <li>QUILD does not guarantee their security, compliance, or data handling.</li>
                <li>You are responsible for any data transmitted to them.</li>
                <li>You have reviewed their terms.</li>
                <li>You may disconnect at any time.</li>
              </ul>
            </div>
          )}
          <div className="connectors-ack__box connectors-ack__box--commitment">
            <div className="connectors-ack__box-title connectors-ack__commitment-title">
              <ShieldCheck size={16} aria-hidden="true" />
              <span>QUILD&apos;s commitment</span>
            </div>
            {managed ? (
              <ul>
                <li>Your debtor data never reaches QUILD&apos;s cloud.</li>
                <li>Messages go directly from your device to {connectorName}.</li>
                <li>You may disconnect at any time.</li>
              </ul>
            ) : (
              <ul>
                <li>Your credential is stored locally on this device, encrypted at rest.</li>
                <li>The credential never reaches QUILD&apos;s cloud.</li>
                <li>QUILD cannot read your debtor data.</li>
              </ul>
            )}
          </div>
        </div>
        <div className="connectors-dialog__footer">
          <button type="button" className="connectors-btn connectors-btn--ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="connectors-btn connectors-btn--primary" onClick={onAccept}>
            I understand &amp; connect
          </button>
        </div>
      </div>
    </div>
  );
}
