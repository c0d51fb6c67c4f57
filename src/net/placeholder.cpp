// network layer
