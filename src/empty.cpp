// Keeps a component library linkable while it holds only headers.
