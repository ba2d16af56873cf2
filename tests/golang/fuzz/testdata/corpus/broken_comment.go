package p

/* outer /* inner */ still */
