"""What the Python tests share: small images (images) and local https sites (https)."""
