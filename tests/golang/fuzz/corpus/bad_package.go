package 1x
