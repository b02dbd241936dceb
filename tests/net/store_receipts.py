"""Checks the local store's state file on its own: every kept purchase's
receipt is JSON naming the same order, product and token as the purchase,
and its signature (base64) verifies with openssl against the public key.
Usage: store_receipts.py STATE_FILE PUBLIC_KEY_PEM; prints one line per
purchase and a closing count."""
import base64
import json
import os
import subprocess
import sys
import tempfile

state_path, public_key = sys.argv[1], sys.argv[2]
with open(state_path, encoding="utf-8") as f:
    state = json.load(f)
count = 0
for purchase in state["purchases"]:
    receipt_text = purchase["purchase_text"]
    receipt = json.loads(receipt_text)
    for member in ("store_order_id", "store_product_id", "store_token"):
        if receipt[member] != purchase[member]:
            print("mismatch", member)
            sys.exit(1)
    signature = base64.b64decode(purchase["store_signature"], validate=True)
    with tempfile.TemporaryDirectory() as work:
        data = os.path.join(work, "receipt")
        sig = os.path.join(work, "signature")
        with open(data, "wb") as f:
            f.write(receipt_text.encode("utf-8"))
        with open(sig, "wb") as f:
            f.write(signature)
        check = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public_key, "-rawin",
                                "-in", data, "-sigfile", sig], capture_output=True, text=True)
    verdict = "verified" if check.returncode == 0 else "refused"
    print(purchase["store_order_id"], purchase["store_product_id"], len(signature), verdict)
    count += 1
print("receipts", count, "next_order", state["next_order"])
